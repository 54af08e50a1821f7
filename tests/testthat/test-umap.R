# Runs code in a child R process (progress lines go to the process's
# standard output, not to R's console) and returns its output lines.
run_child <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("suppressPackageStartupMessages(library(quorvex))", code), script)
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
}

test_that("UMAP recovers well-separated blobs and beats a short run", {
  b <- umap_blobs()
  emb <- rs_umap(b$x, 2L, 0.1, 1, 15L, umap_test_params, 42L, NULL, 0L)
  expect_true(is.matrix(emb) && is.double(emb))
  expect_equal(dim(emb), c(1500L, 2L))
  expect_true(all(is.finite(emb)))
  set.seed(1)
  km <- stats::kmeans(emb, 3, nstart = 10)
  expect_gte(adjusted_rand(km$cluster, b$labels), 0.95)
  tw <- trustworthiness(b$x, emb, 10)
  expect_gte(tw, 0.90)
  short <- rs_umap(b$x, 2L, 0.1, 1, 15L, c(umap_test_params, list(n_epochs = 2L)), 42L, NULL, 0L)
  expect_gt(tw - trustworthiness(b$x, short, 10), 0.02)
})

test_that("UMAP is reproducible by seed in both precisions, and the precomputed graph gives the same result", {
  b <- umap_blobs()
  x <- b$x[1:600, ]
  p <- c(umap_test_params, list(n_epochs = 150L))
  a <- rs_umap(x, 2L, 0.1, 1, 10L, p, 7L, FALSE, 0L)
  expect_identical(rs_umap(x, 2L, 0.1, 1, 10L, p, 7L, FALSE, 0L), a)
  expect_false(identical(rs_umap(x, 2L, 0.1, 1, 10L, p, 8L, FALSE, 0L), a))
  hi <- rs_umap(x, 2L, 0.1, 1, 10L, p, 7L, TRUE, 0L)
  expect_true(all(is.finite(hi)) && all(is.finite(a)))
  expect_lt(abs(trustworthiness(x, hi, 10) - trustworthiness(x, a, 10)), 0.02)

  knn <- rs_approx_nearest_neighbours(x, 10L, "exhaustive", list(dist_metric = "euclidean"), 7L, 0L)
  knn_data <- list(k = 10L, indices = as.integer(knn$indices + 1L), dist = knn$dist)
  # The neighbour search runs in f32, as the f32 UMAP path does.
  expect_identical(rs_umap_from_knn(x, knn_data, 2L, 0.1, 1, 10L, p, 7L, FALSE, 0L), a)
  # A neighbour list of another k is refused rather than silently reinterpreted.
  expect_error(rs_umap_from_knn(x, knn_data, 2L, 0.1, 1, 15L, p, 7L, FALSE, 0L), "k is 15")
  # A random start and three output dimensions.
  r3 <- rs_umap(x, 3L, 0.1, 1, 10L, utils::modifyList(p, list(init = "random")), 7L, FALSE, 0L)
  expect_equal(dim(r3), c(600L, 3L))
  expect_true(all(is.finite(r3)))
})

test_that("UMAP refuses unusable arguments with clear errors", {
  x <- umap_blobs()$x[1:50, 1:3]
  p <- umap_test_params
  expect_error(rs_umap(x, 0L, 0.1, 1, 5L, p, 1L, FALSE, 0L), "n_dim must be at least 1")
  expect_error(rs_umap(x, 2^40, 0.1, 1, 5L, list(init = "random"), 1L, FALSE, 0L), "n_dim \\(1099511627776\\) is too large")
  expect_error(rs_umap(x[0, , drop = FALSE], 2L, 0.1, 1, 5L, p, 1L, FALSE, 0L), "no rows")
  expect_error(rs_umap(x, 4L, 0.1, 1, 5L, p, 1L, FALSE, 0L), "PCA initialisation needs n_dim \\(4\\)")
  expect_error(rs_umap(x, 2L, NaN, 1, 5L, p, 1L, FALSE, 0L), "min_dist")
  expect_error(rs_umap(x, 2L, -0.1, 1, 5L, p, 1L, FALSE, 0L), "min_dist")
  expect_error(rs_umap(x, 2L, 0.1, 0, 5L, p, 1L, FALSE, 0L), "spread")
  expect_error(rs_umap(x, 2L, 0.1, Inf, 5L, p, 1L, FALSE, 0L), "spread")
  # Zero epochs return the (scaled) PCA start.
  start <- rs_umap(x, 2L, 0.1, 1, 5L, c(p, list(n_epochs = 0L)), 1L, TRUE, 0L)
  expect_equal(unname(apply(start, 2, function(v) sqrt(mean((v - mean(v))^2)))), c(1, 1), tolerance = 1e-10)
})

test_that("UMAP progress lines follow verbose", {
  setup <- c("set.seed(3)", "x <- matrix(rnorm(400), 100, 4)",
             "p <- list(knn_method = 'exhaustive', optimiser = 'sgd', init = 'pca', dist_metric = 'euclidean')")
  out <- run_child(c(setup, "invisible(rs_umap(x, 2L, 0.1, 1, 10L, p, 1L, FALSE, 1L))"))
  expect_identical(out[1], "Running umap with alpha: 1.56 and beta: 0.90")
  expect_identical(out[2], "Running (approximate) nearest neighbour search using exhaustive...")
  expect_match(out[3], "^kNN search done in: [0-9]+\\.[0-9]{2}(s|ms|\u00b5s|ns)\\.$")
  expect_identical(out[4], "Constructing fuzzy simplicial set...")
  expect_true("Initialising embedding via pca layout..." %in% out)
  opt <- grep("^Optimising embedding via SGD \\(500 epochs\\) on [0-9_]+ edges\\.\\.\\.$", out, value = TRUE)
  expect_length(opt, 1)
  expect_true(" Completed epoch 500/500" %in% out)
  expect_identical(out[length(out)], "UMAP complete!")

  quiet <- run_child(c(setup, "invisible(rs_umap(x, 2L, 0.1, 1, 10L, p, 1L, FALSE, 3L))"))
  expect_length(quiet, 0)
  fallback <- run_child(c(setup, "p$init <- 'umap'", "invisible(rs_umap(x, 2L, 0.1, 1, 10L, p, 1L, FALSE, 0L))"))
  expect_identical(fallback, "Unknown initialisation provided: umap. Defaulting to PCA.")
})
