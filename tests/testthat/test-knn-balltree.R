# The ball tree through rs_approx_nearest_neighbours and the embedding
# routines.

# the shared search and recall helpers of helper-knn.R
bt_knn <- knn
bt_recall <- recall_vs
bt_recall_ties <- recall_with_ties

test_that("the full budget is exact", {
  x <- gaussian_blobs(6000, 8, centres = 10, separation = 5, seed = 2)$x
  for (metric in c("euclidean", "cosine")) {
    p <- list(dist_metric = metric)
    ref <- bt_knn(x, 15, "exhaustive", p, 1L)
    got <- bt_knn(x, 15, "balltree", c(p, list(bt_budget = 1)), 1L)
    if (metric == "euclidean") {
      expect_equal(bt_recall_ties(got, ref), 1)
      expect_equal(got$dist, ref$dist, tolerance = 1e-4)
    } else {
      expect_gte(bt_recall(got$indices, ref$indices), 0.99)
    }
    expect_false(any(got$indices == seq_len(6000) - 1L))
  }
})

test_that("the budget trades recall; small budgets still fill every row", {
  x <- gaussian_blobs(20000, 4, centres = 10, separation = 5, seed = 3)$x
  for (metric in c("euclidean", "cosine")) {
    p <- list(dist_metric = metric)
    ref <- bt_knn(x, 10, "exhaustive", p, 1L)$indices
    r <- vapply(c(0.1, 0.01, 0.001), function(b) bt_recall(bt_knn(x, 10, "balltree", c(p, list(bt_budget = b)), 1L)$indices, ref),
                numeric(1))
    expect_gte(r[1], 0.97, label = metric)
    expect_lte(r[2], r[1] - 0.1, label = metric)
    expect_lt(r[3], r[2], label = metric)
  }
  x6 <- gaussian_blobs(6000, 8, seed = 4)$x
  for (b in c(0, NaN)) {
    res <- rs_approx_nearest_neighbours(x6, 5L, "balltree", list(bt_budget = b), 1L, 0L)
    expect_length(res$indices, 6000 * 5)
    expect_false(any(matrix(res$indices, ncol = 5, byrow = TRUE) == seq_len(6000) - 1L))
  }
  emb <- rs_umap(gaussian_blobs(8, 3, seed = 5)$x, 2L, 0.1, 1, 3L, list(knn_method = "balltree"), 1L, NULL, 0L)
  expect_equal(dim(emb), c(8L, 2L))
  expect_true(all(is.finite(emb)))
})

test_that("small data examines half the points whatever bt_budget <= 0.25", {
  x <- gaussian_blobs(5000, 30, centres = 10, separation = 1, seed = 6)$x
  a <- rs_approx_nearest_neighbours(x, 10L, "balltree", list(bt_budget = 0.1, dist_metric = "euclidean"), 1L, 0L)
  b <- rs_approx_nearest_neighbours(x, 10L, "balltree", list(bt_budget = 0.5, dist_metric = "euclidean"), 1L, 0L)
  expect_identical(a$indices, b$indices)
})

test_that("metric texts: manhattan refused, L2 rooted, unknown names warn and stay squared", {
  x <- gaussian_blobs(300, 4, seed = 7)$x
  for (m in c("manhattan", "l1"))
    expect_error(bt_knn(x, 5, "balltree", list(dist_metric = m)),
                 "Error from the pindrel library: Distance metric 'manhattan' is not supported for this method.",
                 fixed = TRUE)
  ex <- bt_knn(x, 5, "exhaustive", list(dist_metric = "euclidean"))
  l2 <- bt_knn(x, 5, "balltree", list(dist_metric = "L2", bt_budget = 1))
  expect_equal(l2$dist, ex$dist, tolerance = 1e-4)
  out <- run_in_child(paste(
    "x <- matrix(rnorm(300 * 4), ncol = 4);",
    "r <- rs_approx_nearest_neighbours(x, 5L, 'balltree', list(dist_metric = 'sqeuclidean', bt_budget = 1), 1L, 0L);",
    "e <- rs_approx_nearest_neighbours(x, 5L, 'exhaustive', list(dist_metric = 'euclidean'), 1L, 0L);",
    "isTRUE(all.equal(r$dist, e$dist^2, tolerance = 1e-4))"))
  expect_true(isTRUE(out$result))
  expect_equal(sum(out$stdout == "[WARNING] Weird string used for distance metric. Using default squared Euclidean distance"), 1)
})

test_that("progress lines and thread-independent results", {
  out <- run_in_child(paste(
    "x <- matrix(runif(200000 * 2), ncol = 2);",
    "invisible(rs_approx_nearest_neighbours(x, 3L, 'balltree', list(bt_budget = 0.001), 1L, 1L));",
    "cat('--- quiet\\n');",
    "invisible(rs_approx_nearest_neighbours(x, 3L, 'balltree', list(bt_budget = 0.001), 1L, 0L));",
    "y <- matrix(rnorm(3000 * 5), ncol = 5);",
    "a <- rs_approx_nearest_neighbours(y, 10L, 'balltree', list(bt_budget = 0.05), 3L, 0L)$indices;",
    "Sys.setenv(QUORVEX_NUM_THREADS = '1');",
    "b <- rs_approx_nearest_neighbours(y, 10L, 'balltree', list(bt_budget = 0.05), 3L, 0L)$indices;",
    "identical(a, b)"), env = "QUORVEX_NUM_THREADS=4")
  split <- which(out$stdout == "--- quiet")
  expect_identical(grep("Processed", out$stdout[seq_len(split)], value = TRUE),
                   c("  Processed 100_000 / 200_000 samples.", "  Processed 200_000 / 200_000 samples."))
  expect_false(any(grepl("Processed", out$stdout[-seq_len(split)])))
  expect_true(isTRUE(out$result))
})

test_that("UMAP with ball-tree neighbours is as trustworthy as with exact ones", {
  b <- gaussian_blobs(1500, 10, centres = 3, separation = 10, seed = 1)
  p <- list(optimiser = "sgd", init = "pca", dist_metric = "euclidean")
  ex <- rs_umap(b$x, 2L, 0.1, 1, 15L, c(p, list(knn_method = "exhaustive")), 42L, NULL, 0L)
  bt <- rs_umap(b$x, 2L, 0.1, 1, 15L, c(p, list(knn_method = "balltree")), 42L, NULL, 0L)
  expect_true(all(is.finite(bt)))
  expect_lt(abs(trustworthiness(b$x, bt, 10) - trustworthiness(b$x, ex, 10)), 0.02)
})
