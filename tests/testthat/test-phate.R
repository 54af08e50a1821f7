# PHATE: agreement with a dense R computation of the method, structure of
# branching trajectories, determinism and the progress and error texts.

phate_knn <- function(x, k) {
  nn <- rs_approx_nearest_neighbours(x, k, "exhaustive", list(dist_metric = "euclidean"), 1L, 0L)
  list(k = as.integer(k), indices = as.integer(nn$indices + 1L), dist = as.double(nn$dist))
}

# Dense PHATE potential distances: alpha-decay kernel (decay 40, bandwidth the
# k-th neighbour distance, threshold 1e-4), additive symmetrisation, row
# normalisation, P^t and -ln(P^t + 1e-7) over every entry.
phate_reference <- function(x, k, t) {
  n <- nrow(x)
  knn <- phate_knn(x, k)
  idx <- matrix(knn$indices, n, k, byrow = TRUE)
  dst <- matrix(knn$dist, n, k, byrow = TRUE)
  kern <- matrix(0, n, n)
  for (i in seq_len(n)) {
    sigma <- max(dst[i, k], .Machine$double.eps)
    w <- ifelse(dst[i, ] < .Machine$double.eps, 1, exp(-(dst[i, ] / sigma)^40))
    keep <- w >= 1e-4
    kern[i, idx[i, keep]] <- w[keep]
  }
  kern <- 0.5 * (kern + t(kern))
  p <- kern / rowSums(kern)
  pt <- diag(n)
  while (t > 0) {  # binary powering: few dense products
    if (t %% 2 == 1) pt <- pt %*% p
    t <- t %/% 2
    if (t > 0) p <- p %*% p
  }
  list(knn = knn, d = as.matrix(stats::dist(-log(pt + 1e-7))))
}

phate_tr <- local({
  cache <- list()
  function(n, dim) {
    key <- paste(n, dim)
    if (is.null(cache[[key]])) cache[[key]] <<- rs_data_trajectory(as.integer(n), as.integer(dim), "bifurcation", NULL, 0.1, 1L)
    cache[[key]]
  }
})

# Share of points whose 10 nearest layout neighbours mostly share their branch.
branch_purity <- function(y, branches, k = 10) {
  d <- as.matrix(stats::dist(y))
  diag(d) <- Inf
  same <- vapply(seq_len(nrow(d)), function(i) mean(branches[order(d[i, ])[seq_len(k)]] == branches[i]), numeric(1))
  mean(same > 0.5)
}

test_that("PHATE with classic MDS matches a dense R computation axis by axis", {
  tr <- phate_tr(80, 10)
  ref <- phate_reference(tr$data, 10L, 3L)
  emb <- rs_phate_from_knn(tr$data, ref$knn, 2L, 10L,
                           list(dist_metric = "euclidean", t_custom = 3L, mds_method = "classic"), 1L, TRUE, 0L)
  expected <- stats::cmdscale(ref$d, 2)
  expect_equal(dim(emb), c(80L, 2L))
  for (axis in 1:2) expect_gte(abs(stats::cor(emb[, axis], expected[, axis])), 0.999)
})

test_that("PHATE layouts fit the potential distances (SGD and classic MDS)", {
  tr <- phate_tr(1000, 10)
  ref <- phate_reference(tr$data, 15L, 8L)
  target <- ref$d[lower.tri(ref$d)]
  base <- list(dist_metric = "euclidean", knn_method = "exhaustive", t_custom = 8L)
  sgd <- rs_phate(tr$data, 2L, 15L, base, 1L, TRUE, 0L)
  classic <- rs_phate(tr$data, 2L, 15L, c(base, list(mds_method = "classic")), 1L, TRUE, 0L)
  expect_gte(stats::cor(as.vector(stats::dist(sgd)), target), 0.98)
  expect_gte(stats::cor(as.vector(stats::dist(classic)), target), 0.97)
})

test_that("PHATE keeps the branches of a bifurcation, with and without landmarks", {
  tr <- phate_tr(3000, 20)
  # a fixed t keeps the dense entropy curve of 3000 rows out of this test
  base <- list(dist_metric = "euclidean", t_custom = 10L)
  goal <- 0.9 * branch_purity(tr$data, tr$branches)
  full <- rs_phate(tr$data, 2L, 15L, base, 1L, NULL, 0L)
  expect_gte(branch_purity(full, tr$branches), goal)
  set.seed(3)
  sub <- sort(sample.int(3000, 1000))
  d_full <- as.vector(stats::dist(full[sub, ]))
  for (method in c("random", "density", "spectral")) {
    emb <- rs_phate(tr$data, 2L, 15L, c(base, list(n_landmarks = 300L, landmark_method = method)), 1L, NULL, 0L)
    expect_true(all(is.finite(emb)))
    expect_gte(branch_purity(emb, tr$branches), goal)
    expect_gte(stats::cor(as.vector(stats::dist(emb[sub, ])), d_full), 0.85)
  }
})

test_that("PHATE is reproducible by seed and independent of the thread count", {
  tr <- phate_tr(400, 10)
  p <- list(dist_metric = "euclidean", knn_method = "exhaustive", t_custom = 5L, mds_iter = 200L)
  for (lm in list(list(), list(n_landmarks = 60L, landmark_method = "random"),
                  list(n_landmarks = 60L, landmark_method = "density"),
                  list(n_landmarks = 60L, landmark_method = "spectral"),
                  list(n_landmarks = 150L, landmark_method = "random"))) {
    q <- c(p, lm)
    a <- rs_phate(tr$data, 2L, 10L, q, 5L, FALSE, 0L)
    expect_identical(rs_phate(tr$data, 2L, 10L, q, 5L, FALSE, 0L), a)
  }
  code <- sprintf("tr <- rs_data_trajectory(400L, 10L, 'bifurcation', NULL, 0.1, 1L)
    p <- list(dist_metric = 'euclidean', knn_method = 'exhaustive', t_custom = 5L, mds_iter = 200L)
    list(full = rs_phate(tr$data, 2L, 10L, p, 5L, TRUE, 0L),
         landmarks = rs_phate(tr$data, 2L, 10L, c(p, list(n_landmarks = 60L)), 5L, TRUE, 0L),
         # 150 landmarks: the powers of the landmark operator run as dense products
         dense_power = rs_phate(tr$data, 2L, 10L, c(p, list(n_landmarks = 150L)), 5L, TRUE, 0L))")
  one <- run_in_child(code, "QUORVEX_NUM_THREADS=1")$result
  four <- run_in_child(code, "QUORVEX_NUM_THREADS=4")$result
  expect_false(is.null(one))
  expect_identical(one, four)
})

test_that("PHATE prints its stages and refuses unusable settings with clear texts", {
  code <- "tr <- rs_data_trajectory(1000L, 10L, 'bifurcation', NULL, 0.1, 1L)
    x <- tr$data[1:200, ]
    p <- list(dist_metric = 'euclidean', knn_method = 'exhaustive', mds_iter = 5L)
    err <- function(expr) tryCatch({ expr; 'no error' }, error = function(e) conditionMessage(e))
    cat('== t7\n'); rs_phate(x, 2L, 10L, c(p, list(t_custom = 7L)), 1L, FALSE, 1L)
    cat('== n1000\n'); rs_phate(tr$data, 2L, 10L, c(p, list(t_custom = 3L)), 1L, FALSE, 1L)
    cat('== classic\n'); rs_phate(x, 2L, 10L, c(p, list(t_custom = 3L, mds_method = 'CLASSIC')), 1L, FALSE, 2L)
    cat('== auto\n'); rs_phate(x, 2L, 10L, c(p, list(t_max = 10L)), 1L, FALSE, 1L)
    cat('== quiet\n'); rs_phate(x, 2L, 10L, c(p, list(t_custom = 3L)), 1L, FALSE, 3L)
    cat('== end\n')
    knn <- rs_approx_nearest_neighbours(x, 10L, 'exhaustive', list(dist_metric = 'euclidean'), 1L, 0L)
    knn <- list(k = 10L, indices = as.integer(knn$indices + 1L), dist = knn$dist)
    list(
      n_dim = err(rs_phate(x, 3L, 10L, p, 1L, FALSE, 0L)),
      t_max = err(rs_phate(x, 2L, 10L, c(p, list(t_max = 2L)), 1L, FALSE, 0L)),
      t0 = err(rs_phate(x, 2L, 10L, c(p, list(t_custom = 0L)), 1L, FALSE, 0L)),
      t0_landmarks = err(rs_phate(x, 2L, 10L, c(p, list(t_custom = 0L, n_landmarks = 50L, landmark_method = 'random')), 1L, FALSE, 0L)),
      landmarks1 = err(rs_phate(x, 2L, 10L, c(p, list(t_custom = 3L, n_landmarks = 1L)), 1L, FALSE, 0L)),
      manhattan = err(rs_phate(x, 2L, 10L, list(dist_metric = 'manhattan', knn_method = 'exhaustive'), 1L, FALSE, 0L)),
      k0 = err(rs_phate(x, 2L, 0L, p, 1L, FALSE, 0L)),
      empty = err(rs_phate(x[0, ], 2L, 10L, p, 1L, FALSE, 0L)),
      gamma_nan = err(rs_phate(x, 2L, 10L, c(p, list(t_custom = 3L, gamma = NaN)), 1L, FALSE, 0L)),
      k_mismatch = err(rs_phate_from_knn(x, knn, 2L, 5L, c(p, list(t_custom = 3L)), 1L, FALSE, 0L)),
      density = err(rs_phate(x, 2L, 10L, c(p, list(t_custom = 3L, bandwidth_scale = 0, n_landmarks = 150L, landmark_method = 'density')), 1L, FALSE, 0L)),
      negative = err(rs_phate(x, 2L, 10L, c(p, list(t_max = -1L)), 1L, FALSE, 0L)))"
  res <- run_in_child(code)
  out <- res$stdout
  section <- function(name) {
    from <- match(paste("==", name), out)
    to <- which(startsWith(out, "==") & seq_along(out) > from)[1]
    if (to - from < 2) character(0) else out[seq.int(from + 1, to - 1)]
  }
  t7 <- section("t7")
  expect_true(any(startsWith(t7, "Identified t = 7 in")))
  expect_false(any(grepl("Finding optimal t", t7, fixed = TRUE)))
  expect_true(any(grepl("kNN search done in: ", t7, fixed = TRUE)))
  n1000 <- section("n1000")
  expect_true(any(grepl("pairs_per_iter=13_815", n1000, fixed = TRUE)))
  expect_true(any(startsWith(n1000, "Potential shape: 1000 \u00d7 1000 - calculated in")))
  expect_true("Computing pairwise distances, running classic MDS..." %in% section("classic"))
  expect_true(any(grepl("^Finding optimal t \\(t_max=10\\)\\.\\.\\.$", section("auto"))))
  expect_true(any(grepl("^Identified t = [1-8] in", section("auto"))))
  expect_length(section("quiet"), 0)

  e <- res$result
  expect_equal(e$n_dim, "At the moment, this PHATE implementation only supports n_dim = 2")
  expect_equal(e$t_max, "Cannot find knee point on vector of length < 3")
  expect_equal(e$t0, "The chosen power must be positive, but is 0.")
  expect_equal(e$t0_landmarks, "The chosen power must be positive, but is 0.")
  expect_match(e$landmarks1, "'n_landmarks' must be at least 2", fixed = TRUE)
  expect_equal(e$manhattan, "Error from the pindrel library: Distance metric 'manhattan' is not supported for this method.")
  expect_equal(e$k0, "k must be at least 1.")
  expect_equal(e$empty, "Empty data was parsed through - upstream error?")
  expect_match(e$gamma_nan, "potential distances are not all finite", fixed = TRUE)
  expect_match(e$k_mismatch, "knn_data holds 10 neighbours per point but k is 5", fixed = TRUE)
  # a zero bandwidth leaves weights that admit no weighted draw
  expect_equal(e$density, "Failed to create weighted index. Check affinity matrix for negative/NaN values.")
  expect_match(e$negative, "'t_max' must be a non-negative integer", fixed = TRUE)
})
