# PaCMAP: the optimiser against a plain R version of its pair terms, phase
# weights and Adam step; determinism across optimisers, seeds and threads;
# cluster structure; and the routines' texts.

pm_data <- local({
  set.seed(11)
  x <- matrix(rnorm(30 * 4), 30, 4)
  d <- as.matrix(stats::dist(x))
  diag(d) <- Inf
  nn <- t(apply(d, 1, function(r) order(r)[1:10]))
  nd <- t(vapply(seq_len(30), function(i) d[i, nn[i, ]], numeric(10)))
  list(x = x, nn = nn, knn = list(k = 10L, indices = as.integer(t(nn)), dist = as.double(t(nd))))
})

# Sequential PaCMAP from start y: near pairs (i, nn[i, near]), mid-near
# pairs (i, nn[i, mid]), no further pairs.
pacmap_reference <- function(y, nn, near, mid, n_epochs, p1, p2, lr = 0.01, b1 = 0.9, b2 = 0.999, eps = 1e-7) {
  n <- nrow(y)
  m <- v <- matrix(0, n, ncol(y))
  b1t <- b1
  b2t <- b2
  pairs <- function(ranks) cbind(rep(seq_len(n), each = length(ranks)), as.vector(t(nn[, ranks, drop = FALSE])))
  np <- pairs(near)
  mp <- pairs(mid)
  for (t in seq_len(n_epochs)) {
    e <- t - 1
    if (e < p1) {
      f <- e / p1
      w_mn <- 3 * f + 1000 * (1 - f)
      w_nb <- 2
    } else if (e < p2) {
      w_mn <- 3
      w_nb <- 3
    } else {
      w_mn <- 0
      w_nb <- 1
    }
    g <- matrix(0, n, ncol(y))
    attract <- function(p, cst, w) {
      for (r in seq_len(nrow(p))) {
        i <- p[r, 1]
        j <- p[r, 2]
        diff <- y[i, ] - y[j, ]
        dd <- sum(diff^2) + 1
        cf <- 2 * cst / (dd + cst)^2 * w
        g[i, ] <<- g[i, ] - cf * diff
        g[j, ] <<- g[j, ] + cf * diff
      }
    }
    attract(np, 10, w_nb)
    if (w_mn > 0) attract(mp, 10000, w_mn)
    m <- m + (g - m) * (1 - b1)
    v <- v + (g^2 - v) * (1 - b2)
    y <- y + m * (lr * sqrt(1 - b2t) / (1 - b1t)) / (sqrt(v) + eps * sqrt(1 - b2t))
    b1t <- b1t * b1
    b2t <- b2t * b2
  }
  y
}

test_that("the optimiser equals a brute-force R version of its pair terms and Adam step", {
  params <- list(n_further = 0L, n_near = 5L, n_mid_near = 2L, mn_candidate_start = 5L, mn_candidate_end = 8L,
                 phase1_end = 2L, phase2_end = 4L, n_epochs = 6L)
  run <- function(p, opt = NULL) rs_pacmap_from_knn(pm_data$x, pm_data$knn, 2L, c(p, opt), 3L, TRUE, 0L)
  start <- run(utils::modifyList(params, list(n_epochs = 0L)))
  for (opt in list(NULL, list(optimiser = "adam"))) {
    got <- run(params, opt)
    want <- pacmap_reference(start, pm_data$nn, 1:5, 6:7, 6, 2, 4)
    expect_equal(got, want, tolerance = 1e-10)
    expect_gt(max(abs(got - start)), 1e-3)
  }
})

test_that("optimisers, seeds and thread counts agree where promised; clusters are recovered", {
  cl <- rs_data_clusters(4000L, 30L, 12L, 3L)
  labels <- cl$clusters
  default <- rs_pacmap(cl$data, 2L, list(), 42L, TRUE, 0L)
  expect_true(is.double(default) && identical(dim(default), c(4000L, 2L)) && all(is.finite(default)))
  start <- rs_pacmap(cl$data, 2L, list(n_epochs = 0L), 42L, TRUE, 0L)
  kmeans_ari <- function(y) {
    centres <- do.call(rbind, lapply(split(seq_len(nrow(y)), labels), function(i) colMeans(y[i, , drop = FALSE])))
    adjusted_rand(stats::kmeans(y, centres, iter.max = 50)$cluster, labels)
  }
  expect_gte(kmeans_ari(default), 0.99)
  expect_lte(kmeans_ari(start), 0.9)

  small <- cl$data[1:800, ]
  base <- rs_pacmap(small, 2L, list(), 42L, FALSE, 0L)
  expect_identical(rs_pacmap(small, 2L, list(optimiser = "adam"), 42L, FALSE, 0L), base)
  expect_identical(rs_pacmap(small, 2L, list(), 42L, FALSE, 0L), base)
  expect_false(isTRUE(all.equal(rs_pacmap(small, 2L, list(), 43L, FALSE, 0L), base)))

  # one thread in a child against the pool of this process, and the texts
  saveRDS(small, data_file <- tempfile(fileext = ".rds"))
  code <- paste0(
    "small <- readRDS('", data_file, "');",
    "one <- rs_pacmap(small, 2L, list(), 42L, FALSE, 0L);",
    "set.seed(2); x <- matrix(rnorm(3000 * 8), 3000, 8);",
    "d <- x[1:70, ]; nn <- rs_approx_nearest_neighbours(d, 60L, 'exhaustive', list(), 1L, 0L);",
    "knn <- function(k) list(k = k, indices = as.integer(matrix(nn$indices + 1L, 60)[1:k, ]),",
    "  dist = as.double(matrix(nn$dist, 60)[1:k, ]));",
    "e49 <- tryCatch(rs_pacmap_from_knn(d, knn(49L), 2L, list(), 1L, FALSE, 0L), error = conditionMessage);",
    "r60 <- rs_pacmap_from_knn(d, knn(60L), 2L, list(n_epochs = 5L), 1L, FALSE, 0L);",
    "cat('---umap\\n'); rs_pacmap(d, 2L, list(init = 'umap', n_epochs = 2L), 1L, FALSE, 0L);",
    "cat('---v1\\n'); rs_pacmap(x, 2L, list(n_epochs = 100), 1L, FALSE, 1L);",
    "cat('---v3\\n'); rs_pacmap(d, 2L, list(n_epochs = 3L), 1L, FALSE, 3L);",
    "cat('---v2\\n'); rs_pacmap(d, 2L, list(n_epochs = 3L), 1L, TRUE, 2L);",
    "rs_pacmap_from_knn(d, knn(60L), 2L, list(n_epochs = 3L), 1L, TRUE, 2L);",
    "rs_pacmap_from_knn(d, knn(60L), 2L, list(n_epochs = 3L), 1L, FALSE, 2L);",
    "cat('---end\\n');",
    "list(one = one, e49 = e49, r60 = r60)")
  child <- run_in_child(code, c("QUORVEX_NUM_THREADS=1"))
  res <- child$result
  expect_false(is.null(res))
  expect_identical(res$one, base)
  expect_equal(res$e49, "PacMAP: Not enough neighbours provided")
  expect_true(is.matrix(res$r60) && all(is.finite(res$r60)) && identical(dim(res$r60), c(70L, 2L)))

  out <- child$stdout
  section <- function(name) {
    from <- which(out == paste0("---", name))
    to <- which(startsWith(out, "---"))
    to <- min(to[to > from])
    out[seq_len(to - from - 1) + from]
  }
  expect_equal(section("umap"), "Unknown initialisation provided: umap. Defaulting to PCA.")
  v1 <- section("v1")
  expect_equal(v1[1], "Running (approximate) nearest neighbour search using kmknn (k=50)...")
  expect_true(any(grepl("^Pairs generated in [0-9.]+(ns|µs|ms|s): 30_000 near, 15_000 mid-near, 60_000 further\\.$", v1)))
  expect_true(" Completed epoch 450/450" %in% v1)
  expect_false(" Completed epoch 100/100" %in% v1)
  expect_equal(tail(v1, 1), "PaCMAP complete!")
  for (line in c("Constructing PaCMAP pairs...", "Initialising embedding via pca layout...")) expect_true(line %in% v1)
  expect_length(section("v3"), 0)
  v2 <- section("v2")
  expect_equal(v2[startsWith(v2, "High") | startsWith(v2, "Lower")],
               c("Higher precision (fp64) path chosen.", "High precision (fp64) path chosen.",
                 "Lower precision (fp32) path chosen."))
})

test_that("invalid settings are refused with their texts before any work", {
  e <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
  x <- pm_data$x
  p <- function(params, prec = TRUE) e(rs_pacmap(x, 2L, params, 1L, prec, 0L))
  expect_equal(p(list(eps = 0)), "PaCMAP: eps = 0 is invalid, must be > 0")
  expect_equal(p(list(eps = -1), FALSE), "PaCMAP: eps = -1 is invalid, must be > 0")
  expect_equal(p(list(beta1 = 1)), "PaCMAP: beta1 = 1 is invalid, must be in [0, 1)")
  expect_equal(p(list(beta2 = -0.5)), "PaCMAP: beta2 = -0.5 is invalid, must be in [0, 1)")
  expect_equal(p(list(lr = Inf)), "PaCMAP: lr = inf is invalid, must be finite")
  expect_match(p(list(n_near = -1L)), "n_near")
  expect_equal(e(rs_pacmap(x, 0L, list(), 1L, TRUE, 0L)), "n_dim must be at least 1.")
  expect_equal(e(rs_pacmap_from_knn(x, pm_data$knn, 0L, list(), 1L, TRUE, 0L)), "n_dim must be at least 1.")
  expect_equal(e(rs_pacmap(x[0, ], 2L, list(), 1L, TRUE, 0L)), "Empty data was parsed through - upstream error?")
  expect_equal(e(rs_pacmap_from_knn(x, pm_data$knn, 2L, list(), 1L, TRUE, 0L)), "PacMAP: Not enough neighbours provided")
  # lr as an integer and n_epochs as a double are ignored; capitals are recognised
  a <- rs_pacmap_from_knn(x, pm_data$knn, 2L, list(mn_candidate_end = 8L, lr = 1L, n_epochs = 20), 1L, TRUE, 0L)
  b <- rs_pacmap_from_knn(x, pm_data$knn, 2L, list(mn_candidate_end = 8L, init = "PCA", optimiser = "ADAM"), 1L, TRUE, 0L)
  expect_identical(a, b)
})

test_that("the spectral start keeps two far-apart blobs apart", {
  set.seed(5)
  x <- rbind(matrix(rnorm(200 * 5), 200), matrix(rnorm(200 * 5, mean = 40), 200))
  y <- rs_pacmap(x, 2L, list(init = "spectral", knn_method = "exhaustive", mn_candidate_end = 15L), 1L, TRUE, 0L)
  expect_true(all(is.finite(y)))
  # nearly every point's 10 nearest in the layout come from its own blob
  g <- rep(1:2, each = 200)
  d <- as.matrix(stats::dist(y))
  diag(d) <- Inf
  nn <- t(apply(d, 1, function(r) order(r)[1:10]))
  expect_gte(mean(g[nn] == rep(g, 10)), 0.98)
})
