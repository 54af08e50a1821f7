# Diffusion maps: agreement with a dense R computation, recovery of the
# parameter of a curve (all points and landmarks), sign rule, determinism,
# and the progress and error texts.

dm_knn <- function(x, k) {
  nn <- rs_approx_nearest_neighbours(x, k, "exhaustive", list(dist_metric = "euclidean"), 1L, 0L)
  list(k = as.integer(k), indices = as.integer(nn$indices + 1L), dist = as.double(nn$dist))
}

# Gaussian kernel (bandwidth the k-th neighbour distance, threshold 1e-4),
# additive symmetrisation, density normalisation with alpha 1 and the
# symmetric operator D^-1/2 K D^-1/2, as a sparse matrix, with sqrt(d).
dm_operator <- function(knn, n) {
  k <- knn$k
  idx <- matrix(knn$indices, n, k, byrow = TRUE)
  dst <- matrix(knn$dist, n, k, byrow = TRUE)
  sigma <- pmax(dst[, k], .Machine$double.eps)
  w <- ifelse(dst < .Machine$double.eps, 1, exp(-(dst / sigma)^2))
  w[w < 1e-4] <- 0
  kern <- Matrix::sparseMatrix(i = rep(seq_len(n), each = k), j = as.integer(t(idx)), x = as.double(t(w)),
                               dims = c(n, n))
  kern <- 0.5 * (kern + Matrix::t(kern))
  q <- Matrix::rowSums(kern)
  ka <- Matrix::Diagonal(x = 1 / q) %*% kern %*% Matrix::Diagonal(x = 1 / q)
  sd <- sqrt(Matrix::rowSums(ka))
  list(p = Matrix::Diagonal(x = 1 / sd) %*% ka %*% Matrix::Diagonal(x = 1 / sd), sqrt_d = sd)
}

# lambda^t phi / sqrt(d) for pairs 2 .. n_dim + 1, each eigenvector signed by
# its first component of largest magnitude.
dm_coordinates <- function(values, vectors, sqrt_d, n_dim, t) {
  vapply(seq_len(n_dim) + 1L, function(j) {
    phi <- vectors[, j]
    phi <- phi * sign(phi[which.max(abs(phi))])
    values[j]^t * phi / sqrt_d
  }, numeric(length(sqrt_d)))
}

dm_helix <- function(n, noise, seed) {
  set.seed(seed)
  t <- sort(stats::runif(n))
  x <- cbind(cos(4 * pi * t), sin(4 * pi * t), 3 * t) + matrix(stats::rnorm(3 * n, sd = noise), n)
  list(x = x, t = t)
}

dm_curve <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) cache <<- dm_helix(3000, 0.02, 7)
    cache
  }
})

test_that("diffusion maps match a dense R computation on a small helix", {
  h <- dm_helix(40, 0.05, 3)
  knn <- dm_knn(h$x, 10L)
  op <- dm_operator(knn, 40)
  e <- eigen(as.matrix(op$p), symmetric = TRUE)
  expected <- dm_coordinates(e$values, e$vectors, op$sqrt_d, 3L, 2L)
  emb <- rs_diffusion_maps_from_knn(h$x, knn, 3L, 10L, list(t_custom = 2L, dist_metric = "euclidean"), 1L, TRUE, 0L)
  expect_equal(dim(emb), c(40L, 3L))
  expect_lte(max(abs(emb - expected)), 1e-3 * max(abs(expected)))
})

test_that("diffusion maps order a 3000-point curve by its parameter", {
  h <- dm_curve()
  # t only scales each column; a fixed t keeps the check fast.
  emb <- rs_diffusion_maps(h$x, 3L, 15L, list(dist_metric = "euclidean", t_custom = 1L), 1L, NULL, 0L)
  expect_equal(dim(emb), c(3000L, 3L))
  expect_true(all(is.finite(emb)))
  expect_gte(abs(stats::cor(emb[, 1], h$t, method = "spearman")), 0.99)
  op <- dm_operator(dm_knn(h$x, 15L), 3000)
  e <- RSpectra::eigs_sym(methods::as(op$p, "generalMatrix"), 4, opts = list(tol = 1e-12, maxitr = 5000))
  expected <- dm_coordinates(e$values, e$vectors, op$sqrt_d, 3L, 1L)
  for (j in 1:3) expect_gte(stats::cor(emb[, j], expected[, j]), 0.999)
})

test_that("diffusion maps with 300 landmarks order the curve by its parameter", {
  h <- dm_curve()
  for (method in c("random", "Density", "spectral")) {
    emb <- rs_diffusion_maps(h$x, 2L, 15L, list(dist_metric = "euclidean", n_landmarks = 300L,
                                                landmark_method = method), 1L, NULL, 0L)
    expect_equal(dim(emb), c(3000L, 2L))
    expect_true(all(is.finite(emb)))
    expect_gte(abs(stats::cor(emb[, 1], h$t, method = "spearman")), 0.95, label = method)
  }
})

test_that("diffusion maps: signs fixed across seeds, identical for a seed and across thread counts", {
  h <- dm_helix(600, 0.02, 11)
  code <- sprintf("x <- readRDS(%s); p <- list(dist_metric = 'euclidean', t_custom = 3L)
    lm <- function(method) rs_diffusion_maps(x, 2L, 10L, c(p, n_landmarks = 60L, landmark_method = method), 3L,
                                             NULL, 0L)
    list(a = rs_diffusion_maps(x, 2L, 10L, p, 1L, NULL, 0L), b = rs_diffusion_maps(x, 2L, 10L, p, 1L, NULL, 0L),
         c = rs_diffusion_maps(x, 2L, 10L, p, 2L, NULL, 0L), spectral = lm('spectral'), spectral2 = lm('spectral'),
         density = lm('density'), random = lm('random'))", deparse(path <- tempfile(fileext = ".rds")))
  saveRDS(h$x, path)
  one <- run_in_child(code, "QUORVEX_NUM_THREADS=1")$result
  four <- run_in_child(code, "QUORVEX_NUM_THREADS=4")$result
  expect_identical(one$a, one$b)
  expect_identical(one$a, four$a)
  for (j in 1:2) expect_gte(stats::cor(one$a[, j], one$c[, j]), 0.999)
  expect_identical(one$spectral, one$spectral2)
  for (m in c("spectral", "density", "random")) {
    expect_true(all(is.finite(one[[m]])), label = m)
    expect_identical(one[[m]], four[[m]], label = m)
  }
})

test_that("diffusion maps print their progress lines at verbose 1 and 2 only", {
  h <- dm_helix(300, 0.02, 5)
  path <- tempfile(fileext = ".rds")
  saveRDS(list(x = h$x, knn = dm_knn(h$x, 10L)), path)
  run <- function(call) run_in_child(sprintf("d <- readRDS(%s); %s", deparse(path), call))$stdout
  auto <- run("rs_diffusion_maps(d$x, 2L, 10L, list(dist_metric = 'euclidean'), 1L, NULL, 1L)")
  expect_true(any(grepl("^kNN search done in [0-9.]+(ns|us|µs|ms|s|m)\\.$", auto)))
  expect_true(any(auto == "Finding optimal t (t_max=100)..."))
  expect_true(any(auto == "Computing top 3 eigenpairs of P_sym..."))
  expect_true(any(grepl("^Diffusion maps finished in ", auto)))
  fixed <- run("rs_diffusion_maps_from_knn(d$x, d$knn, 2L, 10L, list(t_custom = 7L), 1L, NULL, 2L)")
  expect_true(any(fixed == "Using t = 7."))
  expect_true(any(fixed == "Using precomputed kNN graph..."))
  expect_false(any(grepl("Finding optimal t", fixed)))
  expect_length(run("rs_diffusion_maps(d$x, 2L, 10L, list(t_custom = 7L), 1L, NULL, 3L)"), 0)

  # Landmark road: random landmarks skip the search and ignore a given graph;
  # the eigen lines are detailed only.
  lm <- "list(dist_metric = 'euclidean', n_landmarks = 50L, landmark_method = 'RANDOM', t_custom = 7L)"
  child <- run_in_child(sprintf("d <- readRDS(%s); p <- %s
    list(knn = rs_diffusion_maps_from_knn(d$x, d$knn, 2L, 10L, p, 1L, NULL, 1L),
         plain = rs_diffusion_maps(d$x, 2L, 10L, p, 1L, NULL, 0L))", deparse(path), lm))
  expect_identical(child$result$knn, child$result$plain)
  v1 <- child$stdout
  expect_true(any(v1 == "Skipping full affinity (random landmarks)."))
  expect_false(any(grepl("nearest neighbour search|precomputed kNN|Gaussian kernel", v1)))
  expect_true(all(c(" Building 50 landmarks...", " Using random landmark selection.",
                    "Nystroem-extending to full data...") %in% v1))
  expect_true(any(grepl("^ Landmarks built in [0-9.]+(ns|us|µs|ms|s|m)\\.$", v1)))
  expect_false(any(grepl("Eigendecompos", v1)))
  v2 <- run(sprintf("rs_diffusion_maps(d$x, 2L, 10L, modifyList(%s, list(t_custom = NULL, landmark_method = 'spectral')),
                     1L, NULL, 2L)", lm))
  expect_true(all(c("Building Gaussian kernel affinities", "Finding optimal t on landmarks (t_max=100)...",
                    " Using spectral landmark selection.") %in% v2))
  expect_true(any(grepl("^Using t = [0-9]+\\. Eigendecomposing 50x50 landmark operator\\.\\.\\.$", v2)))
  expect_true(any(grepl("^Eigendecomposition done in ", v2)))
  expect_length(run(sprintf("rs_diffusion_maps(d$x, 2L, 10L, %s, 1L, NULL, 3L)", lm)), 0)
})

test_that("diffusion maps place points without kernel neighbours at the origin", {
  h <- dm_helix(400, 0.02, 9)
  x <- rbind(h$x, c(50, 50, 50))
  path <- tempfile(fileext = ".rds")
  saveRDS(x, path)
  out <- run_in_child(sprintf("rs_diffusion_maps(readRDS(%s), 2L, 10L,
    list(dist_metric = 'euclidean', graph_symmetry = 'mnn', t_custom = 2L), 1L, NULL, 0L)", deparse(path)))
  emb <- out$result
  expect_true(all(is.finite(emb)))
  expect_identical(emb[401, ], c(0, 0))
  expect_true(any(grepl("^Diffusion maps: [0-9]+ points? ha(s|ve) no kernel neighbours \\(zero degree\\)", out$stdout)))
})

test_that("diffusion maps report their errors", {
  x <- dm_helix(10, 0.02, 1)$x
  p <- list(dist_metric = "euclidean", t_custom = 1L)
  expect_error(rs_diffusion_maps(x, 9L, 5L, p, 1L, NULL, 0L),
               "^only [0-9]+ eigenpairs converged out of the 10 requested")
  expect_error(rs_diffusion_maps(x, 2L, 5L, list(t_max = 2L), 1L, NULL, 0L),
               "Cannot find knee point on vector of length < 3", fixed = TRUE)
  expect_error(rs_diffusion_maps(x, 0L, 5L, p, 1L, NULL, 0L), "n_dim must be at least 1.", fixed = TRUE)
  expect_error(rs_diffusion_maps(x[0, , drop = FALSE], 2L, 5L, p, 1L, NULL, 0L),
               "Empty data was parsed through - upstream error?", fixed = TRUE)
  expect_error(rs_diffusion_maps(x, 2L, 0L, p, 1L, NULL, 0L), "k must be at least 1.", fixed = TRUE)
  for (m in 0:1)
    expect_error(rs_diffusion_maps(x, 2L, 5L, c(p, n_landmarks = m), 1L, NULL, 0L), "'n_landmarks'", fixed = TRUE)
  expect_error(rs_diffusion_maps(x, 2L, 5L, list(dist_metric = "manhattan", n_landmarks = 5L, landmark_method = "random"),
                                 1L, NULL, 0L),
               "Error from the pindrel library: Distance metric 'manhattan' is not supported for this method.", fixed = TRUE)
  # No kernel weight survives the threshold: all density weights are zero,
  # which admits no weighted draw.
  expect_error(rs_diffusion_maps(x, 2L, 5L, c(p, n_landmarks = 5L, landmark_method = "density", thresh = 2), 1L,
                                 NULL, 0L), "^Failed to create weighted index for density landmarks$")
  expect_error(rs_diffusion_maps(x, 5L, 3L, c(p, n_landmarks = 5L, landmark_method = "random"), 1L, NULL, 0L),
               "^only [0-9]+ eigenpairs converged out of the 6 requested")
})

test_that("diffusion maps refuse graph_symmetry 'none' on every road before any search; PHATE keeps it", {
  h <- dm_helix(60, 0.02, 4)
  knn <- dm_knn(h$x, 8L)
  refusal <- paste0("graph_symmetry = \"%s\" is not supported by diffusion maps, whose operator needs a symmetric ",
                    "kernel; use \"add\", \"mult\" or \"mnn\".")
  roads <- list(full = list(), random = list(n_landmarks = 20L, landmark_method = "random"),
                spectral = list(n_landmarks = 20L, landmark_method = "spectral"),
                density = list(n_landmarks = 20L, landmark_method = "density"))
  for (road in names(roads)) for (sym in c("none", "NONE")) for (high in c(FALSE, TRUE)) {
    p <- c(list(dist_metric = "euclidean", knn_method = "exhaustive", t_custom = 2L, graph_symmetry = sym), roads[[road]])
    msg <- sprintf(refusal, sym)
    expect_error(rs_diffusion_maps(h$x, 2L, 8L, p, 1L, high, 0L), msg, fixed = TRUE, label = road)
    expect_error(rs_diffusion_maps_from_knn(h$x, knn, 2L, 8L, p, 1L, high, 0L), msg, fixed = TRUE, label = road)
    # the symmetric modes run on the same road
    p$graph_symmetry <- "mnn"
    expect_true(all(is.finite(rs_diffusion_maps_from_knn(h$x, knn, 2L, 8L, p, 1L, high, 0L))), label = road)
  }
  # nothing is searched or printed before the refusal
  path <- tempfile(fileext = ".rds")
  saveRDS(h$x, path)
  out <- run_in_child(sprintf("tryCatch(rs_diffusion_maps(readRDS(%s), 2L, 8L, list(graph_symmetry = 'none'), 1L,
                               NULL, 2L), error = conditionMessage)", deparse(path)))
  expect_identical(out$result, sprintf(refusal, "none"))
  expect_length(out$stdout, 1)  # the precision line only
  # PHATE's operator needs no symmetry: "none" still runs there
  emb <- rs_phate_from_knn(h$x, knn, 2L, 8L, list(graph_symmetry = "none", t_custom = 2L, mds_method = "classic"),
                           1L, FALSE, 0L)
  expect_equal(dim(emb), c(60L, 2L))
  expect_true(all(is.finite(emb)))
})
