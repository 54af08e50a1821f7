# The default kMkNN index (exact) and the IVF index, through
# rs_approx_nearest_neighbours and the embedding routines.

# Runs R code in a fresh R process with this package's library path and
# returns its standard output lines.
run_in_subprocess <- function(code) {
  lib <- paste(.libPaths(), collapse = .Platform$path.sep)
  suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                           stdout = TRUE, stderr = FALSE, env = paste0("R_LIBS=", lib)))
}

test_that("kMkNN is exact: same neighbours and distances as the exhaustive index", {
  blobs <- gaussian_blobs(5000, 20, centres = 8, seed = 3)
  for (metric in c("euclidean", "cosine")) {
    params <- list(dist_metric = metric)
    km <- knn(blobs$x, 15, "kmknn", params)
    ex <- knn(blobs$x, 15, "exhaustive", params)
    expect_equal(recall_with_ties(km, ex), 1, label = metric)
    expect_equal(km$dist, ex$dist, tolerance = 1e-4, label = metric)
    expect_false(any(km$indices == (seq_len(5000) - 1L)), label = metric)
    expect_true(all(apply(km$dist, 1, function(r) !is.unsorted(r))))
  }
})

test_that("IVF probes only some cells; probing all of them is exact", {
  set.seed(7)
  x <- matrix(runif(20000 * 16), ncol = 16)
  ex <- knn(x, 15, "exhaustive", list(dist_metric = "euclidean"))
  one <- knn(x, 15, "ivf", list(dist_metric = "euclidean", n_list = 100L, n_probes = 1L))
  all <- knn(x, 15, "ivf", list(dist_metric = "euclidean", n_list = 100L, n_probes = 100L))
  r1 <- recall_vs(one$indices, ex$indices)
  expect_lt(r1, 0.9)
  expect_gt(r1, 0.2)
  expect_equal(recall_vs(all$indices, ex$indices), 1)
  expect_equal(all$dist, ex$dist, tolerance = 1e-4)

  blobs <- gaussian_blobs(6000, 10, centres = 10, seed = 5)
  for (metric in c("euclidean", "cosine")) {
    params <- list(dist_metric = metric)
    def <- knn(blobs$x, 15, "ivf", params)
    ref <- knn(blobs$x, 15, "exhaustive", params)
    expect_gte(recall_vs(def$indices, ref$indices), 0.85, label = metric)
  }
})

test_that("the same seed gives identical neighbours", {
  blobs <- gaussian_blobs(3000, 12, centres = 6, seed = 9)
  for (method in c("kmknn", "ivf")) {
    a <- knn(blobs$x, 10, method, seed = 11L)
    b <- knn(blobs$x, 10, method, seed = 11L)
    expect_identical(a$indices, b$indices, label = method)
    expect_identical(a$dist, b$dist, label = method)
  }
})

test_that("refused metrics and cluster counts are R errors with the index's text", {
  x <- gaussian_blobs(100, 4, seed = 2)$x
  for (method in c("kmknn", "ivf")) {
    expect_error(knn(x, 5, method, list(dist_metric = "manhattan")),
                 "Error from the pindrel library: Distance metric 'manhattan' is not supported for this method.",
                 fixed = TRUE)
    expect_error(knn(x, 5, method, list(n_list = 200L)),
                 paste("Error from the pindrel library: Cannot train 200 centroids from 100 vectors;",
                       "there must be at least as many vectors as centroids."),
                 fixed = TRUE)
  }
})

test_that("tiny inputs do not crash", {
  for (n in c(1L, 3L)) {
    x <- matrix(seq_len(n * 3) / 7, nrow = n)
    for (method in c("kmknn", "ivf")) {
      res <- tryCatch(rs_approx_nearest_neighbours(x, 5L, method, list(), 1L, 0L),
                      error = function(e) e)
      if (inherits(res, "error")) {
        expect_false(grepl("panicked", conditionMessage(res)))
      } else {
        expect_equal(length(res$indices), length(res$dist))
        expect_false(any(res$indices >= n))
      }
    }
  }
})

test_that("build and progress messages", {
  out <- run_in_subprocess(paste(
    "set.seed(1); x <- matrix(rnorm(5000 * 5), ncol = 5);",
    "invisible(quorvex::rs_approx_nearest_neighbours(x, 5L, 'kmknn', list(), 1L, 2L));",
    "invisible(quorvex::rs_approx_nearest_neighbours(x, 5L, 'ivf', list(n_list = 100L), 1L, 2L))"))
  expect_true("Building kMkNN index with 70 clusters." %in% out)
  expect_true("Generating IVF index with 100 Voronoi cells." %in% out)

  out <- run_in_subprocess(paste(
    "set.seed(1); x <- matrix(runif(250000 * 2), ncol = 2);",
    "invisible(quorvex::rs_approx_nearest_neighbours(x, 3L, 'kmknn', list(dist_metric = 'euclidean', n_list = 100L), 1L, 1L))"))
  progress <- grep("Processed", out, value = TRUE)
  expect_identical(progress, c("  Processed 100_000 / 250_000 samples.", "  Processed 200_000 / 250_000 samples."))
  expect_false(any(grepl("Building kMkNN", out)))
})

test_that("rs_umap runs end to end with its default neighbour search", {
  blobs <- gaussian_blobs(300, 8, centres = 3, seed = 4)
  emb <- tryCatch(rs_umap(blobs$x, 2L, 0.1, 1.0, 15L, list(), 42L, NULL, 0L), error = function(e) e)
  if (inherits(emb, "error") && grepl("not built yet", conditionMessage(emb))) skip("rs_umap is not built yet")
  expect_equal(dim(emb), c(300L, 2L))
  expect_true(all(is.finite(emb)))
})
