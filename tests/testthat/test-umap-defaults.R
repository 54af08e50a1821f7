# UMAP with its defaults (spectral start, parallel Adam), the sequential Adam
# optimiser and densMAP.

exhaustive <- function(...) c(list(knn_method = "exhaustive"), list(...))
euclidean <- function(...) exhaustive(dist_metric = "euclidean", ...)

# Runs `code` in a fresh R process with the given environment and returns its
# standard output (the algorithms print there, not on R's console).
run_subprocess <- function(code, env = character()) {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(quorvex))", code), script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = FALSE,
          env = c(paste0("R_LIBS=", libs), env))
}

test_that("the defaults recover well-separated blobs", {
  b <- gaussian_blobs(1500, 10)
  y <- rs_umap(b$x, 2L, 0.1, 1, 15L, exhaustive(), 42L, NULL, 0L)
  expect_identical(dim(y), c(1500L, 2L))
  km <- stats::kmeans(y, 3, nstart = 10)
  expect_gte(adjusted_rand(km$cluster, b$labels), 0.95)
  expect_gte(trustworthiness(b$x, y, 15), 0.9)
  # The sequential Adam optimiser reaches the same quality.
  ya <- rs_umap(b$x, 2L, 0.1, 1, 15L, exhaustive(optimiser = "adam"), 42L, NULL, 0L)
  expect_gte(adjusted_rand(stats::kmeans(ya, 3, nstart = 10)$cluster, b$labels), 0.95)
  expect_gte(trustworthiness(b$x, ya, 15), 0.9)
})

test_that("the default optimiser gives the same result with 1 and with all threads", {
  code <- c("set.seed(3); x <- matrix(rnorm(800 * 6), 800) + rep(c(0, 6), each = 400)",
            "y <- rs_umap(x, 2L, 0.1, 1, 15L, list(knn_method = 'exhaustive', n_epochs = 100L), 42L, FALSE, 0L)",
            "d <- rs_densmap(x, 2L, 0.1, 1, 15L, list(knn_method = 'exhaustive', n_epochs = 100L), 42L, TRUE, 0L)",
            "cat(sprintf('%a', c(y, d)), sep = '\\n')")
  one <- run_subprocess(code, c("OMP_NUM_THREADS=1", "QUORVEX_NUM_THREADS=1"))
  all <- run_subprocess(code, c("OMP_NUM_THREADS=4", "QUORVEX_NUM_THREADS=4"))
  expect_length(one, 2 * 800 * 2)
  expect_identical(one, all)
})

test_that("the spectral start keeps the order along a Swiss roll", {
  x <- rs_data_swiss_roll(1200L, 0.05, 7L)
  roll <- sqrt(x[, 1]^2 + x[, 3]^2)
  order_kept <- function(init) {
    y <- rs_umap(x, 1L, 0.1, 1, 15L, euclidean(init = init), 42L, NULL, 0L)
    abs(stats::cor(roll, y[, 1], method = "spearman"))
  }
  spectral <- order_kept("spectral")
  expect_gte(spectral, 0.8)
  expect_gt(spectral, order_kept("random"))
})

test_that("densMAP keeps a diffuse blob diffuse and lambda 0 is plain UMAP", {
  set.seed(11)
  x <- rbind(matrix(rnorm(600 * 5, sd = 0.5), 600), matrix(rnorm(600 * 5, sd = 3), 600) + 25)
  tight <- 1:600
  spread_ratio <- function(y) {
    s <- function(rows) sqrt(sum(apply(y[rows, ], 2, stats::var)))
    s(-tight) / s(tight)
  }
  u <- rs_umap(x, 2L, 0.1, 1, 15L, euclidean(), 42L, NULL, 0L)
  d <- rs_densmap(x, 2L, 0.1, 1, 15L, euclidean(), 42L, NULL, 0L)
  expect_gte(spread_ratio(d), 1.5 * spread_ratio(u))

  for (opt in c("adam_parallel", "adam", "sgd")) {
    p <- euclidean(optimiser = opt, n_epochs = 60L)
    expect_identical(rs_densmap(x, 2L, 0.1, 1, 15L, c(p, lambda = 0), 42L, NULL, 0L),
                     rs_umap(x, 2L, 0.1, 1, 15L, p, 42L, NULL, 0L), info = opt)
  }
})

test_that("densMAP refuses what it cannot compute", {
  angle <- 2 * pi * (0:199) / 200
  circle <- cbind(cos(angle), sin(angle))
  expect_error(rs_densmap(circle, 2L, 0.1, 1, 10L, euclidean(), 42L, TRUE, 0L),
               "densMAP/den-SNE: the local radii have no spread - the density correlation is undefined",
               fixed = TRUE)
  b <- gaussian_blobs(300, 4)
  expect_error(rs_densmap(b$x, 2L, 0.1, 1, 15L, exhaustive(var_shift = -0.1), 42L, NULL, 0L),
               "var_shift", fixed = TRUE)
})

test_that("densMAP reports the local radii at verbose 1", {
  out <- run_subprocess(c("set.seed(1); x <- matrix(rnorm(300 * 4), 300)",
                          "invisible(rs_densmap(x, 2L, 0.1, 1, 15L, list(knn_method = 'exhaustive', n_epochs = 20L), 1L, NULL, 1L))"))
  expect_true("Computing original local radii (lambda = 2.000)..." %in% out)
  expect_true(any(startsWith(out, "Optimising embedding via Adam (multi-threaded) (20 epochs) on ")))
})
