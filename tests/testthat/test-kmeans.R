# k-means and mini-batch k-means: recovery of known clusters, agreement of
# the assignment strategies and seedings, cosine distance, reproducibility,
# refusals, and the progress lines.

strategies <- list(
  list(), list(use_hamerly = TRUE), list(use_hamerly = FALSE), list(use_gemm = TRUE),
  list(use_gemm = FALSE), list(use_hamerly = TRUE, use_gemm = TRUE),
  list(use_hamerly = TRUE, use_gemm = FALSE), list(use_hamerly = FALSE, use_gemm = TRUE),
  list(use_hamerly = FALSE, use_gemm = FALSE)
)

test_that("k-means recovers well-separated blobs at every dimension", {
  for (d in c(2L, 20L, 300L)) {
    b <- make_blobs(5000, d, 5, seed = d)
    res <- rs_k_means(b$x, 5L, list(), 1L, FALSE)
    expect_named(res, c("centroids", "assignments"))
    expect_equal(dim(res$centroids), c(5L, d))
    expect_type(res$assignments, "integer")
    expect_setequal(unique(res$assignments), 0:4)
    expect_identical(rs_ari(res$assignments, b$truth), 1)
    # every row carries the index of its nearest returned centroid
    expect_identical(res$assignments, nearest_centroid(b$x, res$centroids))
  }
})

test_that("every strategy and both seedings give the same partition of blobs", {
  b <- make_blobs(3000, 20, 5, seed = 3)
  for (init in c("parallel", "random")) {
    first <- NULL
    for (s in strategies) {
      res <- rs_k_means(b$x, 5L, c(s, list(init = init)), 4L, FALSE)
      if (is.null(first)) first <- res$assignments
      expect_gte(rs_ari(res$assignments, first), 0.99)
      if (init == "parallel") expect_identical(rs_ari(res$assignments, b$truth), 1)
    }
  }
})

test_that("on overlapping data all strategies reach the inertia of stats::kmeans", {
  set.seed(11)
  x <- matrix(rnorm(20000 * 32), 20000) + matrix(rnorm(50 * 32, sd = 1.5), 50)[rep_len(1:50, 20000), ]
  fit_inertia <- function(params, seed) {
    res <- rs_k_means(x, 50L, c(params, list(max_iters = 300L)), seed, FALSE)
    r_inertia(x, res$centroids, res$assignments)
  }
  # the same seeds reach the same optimum whatever the assignment strategy
  for (init in c("parallel", "random")) {
    inertias <- sapply(strategies[c(1, 2, 3, 4, 6)], function(s) fit_inertia(c(s, list(init = init)), 7L))
    expect_lte(max(inertias), 1.01 * min(inertias))
  }
  # best of five seedings against the best of five Lloyd runs of stats::kmeans
  ours <- min(sapply(1:5, function(seed) fit_inertia(list(), seed)))
  ref <- stats::kmeans(x, 50, algorithm = "Lloyd", nstart = 5, iter.max = 100)
  expect_lte(ours, 1.01 * ref$tot.withinss)
})

test_that("cosine k-means separates directions whatever the magnitudes", {
  set.seed(2)
  dirs <- diag(3)
  lab <- rep_len(0:2, 900)
  x <- (dirs[lab + 1, ] + matrix(rnorm(900 * 3, sd = 0.02), 900)) * runif(900, 0.1, 10)
  cos_res <- rs_k_means(x, 3L, list(metric = "cosine"), 1L, FALSE)
  euc_res <- rs_k_means(x, 3L, list(metric = "euclidean"), 1L, FALSE)
  expect_identical(rs_ari(cos_res$assignments, lab), 1)
  expect_lt(rs_ari(euc_res$assignments, lab), 0.9)
  mb <- rs_k_means_mini_batch(x, 3L, list(metric = "cosine", batch_size = 300L), 1L, FALSE)
  expect_identical(rs_ari(mb$assignments, lab), 1)
})

test_that("the same seed gives the same result", {
  b <- make_blobs(2000, 24, 6, sd = 4, seed = 8, separated = FALSE)
  for (fit in list(rs_k_means, rs_k_means_mini_batch)) {
    r1 <- fit(b$x, 6L, list(batch_size = 256L), 21L, FALSE)
    r2 <- fit(b$x, 6L, list(batch_size = 256L), 21L, FALSE)
    expect_identical(r1, r2)
  }
})

test_that("k-means and the metrics give the same answer for any thread count", {
  code <- 'set.seed(3); x <- matrix(rnorm(60000 * 20), 60000) + rep(c(0, 4, 8), each = 20000)
    r <- rs_k_means(x, 7L, list(), 5L, FALSE)
    list(r, rs_k_means_mini_batch(x, 7L, list(batch_size = 500L), 5L, FALSE),
         rs_silhouette_score(x, r$assignments), rs_inertia(x, r$centroids, r$assignments))'
  one <- run_in_child(code, "QUORVEX_NUM_THREADS=1")$result
  expect_false(is.null(one))
  expect_identical(run_in_child(code, "QUORVEX_NUM_THREADS=5")$result, one)
})

test_that("mini-batch k-means recovers blobs and nears the full inertia", {
  b <- make_blobs(50000, 16, 8, seed = 5)
  res <- rs_k_means_mini_batch(b$x, 8L, list(), 3L, FALSE)
  expect_equal(dim(res$centroids), c(8L, 16L))
  expect_gte(rs_ari(res$assignments, b$truth), 0.99)
  expect_identical(res$assignments, nearest_centroid(b$x, res$centroids))

  o <- make_blobs(20000, 16, 30, sd = 3, seed = 6, spread = 2, separated = FALSE)
  full <- rs_k_means(o$x, 30L, list(), 3L, FALSE)
  mb <- rs_k_means_mini_batch(o$x, 30L, list(max_iters = 300L), 3L, FALSE)
  expect_lte(r_inertia(o$x, mb$centroids, mb$assignments),
             1.05 * r_inertia(o$x, full$centroids, full$assignments))
})

test_that("bad input is refused with R errors", {
  x <- matrix(rnorm(40), 20)
  for (fit in list(rs_k_means, rs_k_means_mini_batch)) {
    expect_error(fit(x, 0L, list(), 1L, FALSE), "k must be at least 1", fixed = TRUE)
    expect_error(fit(x[0, , drop = FALSE], 2L, list(), 1L, FALSE), "data has no rows", fixed = TRUE)
    expect_error(fit(x[, 0, drop = FALSE], 2L, list(), 1L, FALSE), "data has no columns", fixed = TRUE)
    for (bad in c(NA, NaN, Inf)) {
      y <- x
      y[3, 2] <- bad
      expect_error(fit(y, 2L, list(), 1L, FALSE), "row 3, column 2", fixed = TRUE)
    }
    expect_error(fit(x, 21L, list(), 1L, FALSE),
                 "Cannot train 21 centroids from 20 vectors; there must be at least as many vectors as centroids.",
                 fixed = TRUE)
    expect_error(fit(x, 2L, list(metric = "L1"), 1L, FALSE),
                 "Distance metric 'manhattan' is not supported for this method.", fixed = TRUE)
    expect_error(fit(x, 2L, list(max_iters = -1L), 1L, FALSE), "max_iters", fixed = TRUE)
  }
  expect_equal(dim(rs_k_means(x, 20L, list(), 1L, FALSE)$centroids), c(20L, 2L))
})

test_that("mini-batch edge settings", {
  b <- make_blobs(600, 4, 3, seed = 9)
  # empty batches: nothing moves, the seeds are the result
  r0 <- rs_k_means_mini_batch(b$x, 3L, list(batch_size = 0L), 2L, FALSE)
  r1 <- rs_k_means_mini_batch(b$x, 3L, list(max_iters = 0L), 2L, FALSE)
  expect_identical(r0, r1)
  expect_identical(r0$assignments, nearest_centroid(b$x, r0$centroids))
  # undefined learning rates never count as converged
  nan_rate <- rs_k_means_mini_batch(b$x, 3L, list(lr_alpha = NaN, max_iters = 5L), 2L, FALSE)
  expect_true(all(is.nan(nan_rate$centroids)))
})

test_that("progress lines", {
  got <- run_in_child('x <- matrix(c(1:60, 60:1), 60) / 10
    a <- rs_k_means(x, 2L, list(metric = "sqeuclidean", init = "RANDOM"), 1L, TRUE)
    b <- rs_k_means(x, 2L, list(metric = "sqeuclidean", max_iters = 0L), 1L, FALSE)
    c <- rs_k_means(x, 2L, list(metric = "L2", use_hamerly = TRUE, max_iters = 0L), 1L, TRUE)
    m <- rs_k_means_mini_batch(x, 2L, list(metric = "sqeuclidean", batch_size = 0L), 1L, TRUE)
    m2 <- rs_k_means_mini_batch(x, 2L, list(drift_threshold = -1, max_iters = 50L, batch_size = 8L), 1L, TRUE)
    0')
  out <- got$stdout
  unknown <- "Unknown string provided (sqeuclidean). Defaulting to Squared Euclidean"
  expect_identical(out[1:3], c(unknown, "  Initialising centroids via fast random selection",
                               "  Running Lloyd's iterations"))
  expect_identical(out[4], "    (direct SIMD assignment)")
  expect_match(out[5], "^    Converged at iteration [0-9]+$")
  expect_identical(out[6:9], c(unknown, "  Initialising centroids via k-means||", "  Running Lloyd's iterations",
                               "    (Hamerly's bounds + SIMD assignment)"))
  expect_identical(out[10:12], c("  Initialising centroids via k-means||",
                                 "  Running mini-batch iterations (batch_size=0, lr_alpha=1.00)",
                                 "    Converged at iteration 1"))
  expect_identical(out[13:14], c("  Initialising centroids via k-means||",
                                 "  Running mini-batch iterations (batch_size=8, lr_alpha=1.00)"))
  expect_match(out[15], "^    Iteration 50, max centroid drift: [0-9]+\\.[0-9]{6}, touched: [12]/2$")
  expect_length(out, 15)
})
