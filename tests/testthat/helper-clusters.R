# Data with known clusters for the k-means and metric tests.

# `k` Gaussian blobs of standard deviation `sd`; with `separated` the
# centres are redrawn until every two lie far beyond the noise.
make_blobs <- function(n, d, k, sd = 1, seed = 1, spread = 20, separated = TRUE) {
  set.seed(seed)
  gap <- 12 * sd * sqrt(max(d, 2) / 2) + 6 * sd
  repeat {
    centres <- matrix(rnorm(k * d, sd = spread), k, d)
    if (!separated || k < 2 || min(stats::dist(centres)) >= gap) break
  }
  truth <- rep_len(seq_len(k) - 1L, n)
  x <- centres[truth + 1L, , drop = FALSE] + matrix(rnorm(n * d, sd = sd), n, d)
  list(x = x, truth = truth)
}

# Sum of squared distances of the rows to their (0-based) centroids.
r_inertia <- function(x, centroids, labels) sum((x - centroids[labels + 1L, , drop = FALSE])^2)

# Index (0-based) of the nearest centroid of every row, squared Euclidean.
nearest_centroid <- function(x, centroids) {
  d2 <- outer(rowSums(x^2), rowSums(centroids^2), "+") - 2 * tcrossprod(x, centroids)
  max.col(-d2, ties.method = "first") - 1L
}

# Runs `code` in a fresh R process; returns its value and standard output.
run_in_child <- function(code, env = character()) {
  script <- tempfile(fileext = ".R")
  out_rds <- tempfile(fileext = ".rds")
  stdout_file <- tempfile()
  writeLines(c("suppressPackageStartupMessages(library(quorvex))",
               sprintf("res <- local({%s})", code),
               sprintf("saveRDS(res, %s)", deparse(out_rds))), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  system2(rscript, c("--vanilla", script), env = c(paste0("R_LIBS=", Sys.getenv("R_LIBS")), env),
          stdout = stdout_file, stderr = FALSE)
  list(result = if (file.exists(out_rds)) readRDS(out_rds) else NULL,
       stdout = readLines(stdout_file, warn = FALSE))
}
