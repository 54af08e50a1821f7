# Diffusion maps: the full road at n = 10000 and 20000 (k = 15, n_dim = 2) on
# a helix rotated into 20 dimensions plus N(0, 0.02) noise, beside
# destiny::DiffusionMap(X, k = 15, n_eigs = 2): wall time, peak resident size
# and |Spearman| of the first component with the curve parameter; then the
# landmark road at n = 100000 with 2000 landmarks (random, density and
# spectral selection), time by stage. Every call
# runs in a child process (stage lines from its standard output, peak from
# its /proc status).
#
#   R_LIBS=$PWD/.Rlib Rscript bench/diffusion_maps.R
#
# Environment: BENCH_FULL_N (default "10000,20000"), BENCH_LANDMARK_N
# (default 100000; 0 skips), BENCH_LANDMARK_M (default 2000),
# BENCH_LANDMARK_METHODS (default "random,density,spectral"),
# BENCH_SKIP_DESTINY=1.
suppressPackageStartupMessages(library(quorvex))
source("bench/common.R")
have_destiny <- Sys.getenv("BENCH_SKIP_DESTINY") != "1" && requireNamespace("destiny", quietly = TRUE)
threads <- as.integer(Sys.getenv("QUORVEX_NUM_THREADS", parallel::detectCores()))

helix20 <- function(n, seed) {
  set.seed(seed)
  t <- sort(stats::runif(n))
  x3 <- cbind(cos(4 * pi * t), sin(4 * pi * t), 3 * t)
  rot <- qr.Q(qr(matrix(stats::rnorm(400), 20)))[1:3, ]
  list(x = x3 %*% rot + matrix(stats::rnorm(20 * n, sd = 0.02), n), t = t)
}

row <- function(...) cat(paste(..., sep = ";"), "\n", sep = "")

cat(load_line(threads), "\n", sep = "")
for (n in as.integer(strsplit(Sys.getenv("BENCH_FULL_N", "10000,20000"), ",")[[1]])) {
  h <- helix20(n, n)
  q <- run_child(h$x, "rs_diffusion_maps(x, 2L, 15L, list(), 1L, NULL, 1L)")
  row(sprintf("full;n=%d;quorvex", n), sprintf("time_s=%.2f", q$t), sprintf("peak_mb=%.0f", q$peak / 1024),
      sprintf("spearman=%.4f", spearman(q$e[, 1], h$t)))
  if (have_destiny) {
    d <- run_child(h$x, "destiny::eigenvectors(destiny::DiffusionMap(x, k = 15, n_eigs = 2, verbose = FALSE))",
                   pkg = "destiny")
    row(sprintf("full;n=%d;destiny", n), sprintf("time_s=%.2f", d$t), sprintf("peak_mb=%.0f", d$peak / 1024),
        sprintf("spearman=%.4f", spearman(d$e[, 1], h$t)), sprintf("time_ratio=%.2f", q$t / d$t))
  }
}
n_lm <- as.integer(Sys.getenv("BENCH_LANDMARK_N", "100000"))
m_lm <- as.integer(Sys.getenv("BENCH_LANDMARK_M", "2000"))
stage_lines <- "search done|Landmarks built|Finished landmark|Identified|Eigendecomposition done|finished in"
if (n_lm > 0) {
  h <- helix20(n_lm, 1)
  for (method in strsplit(Sys.getenv("BENCH_LANDMARK_METHODS", "random,density,spectral"), ",")[[1]]) {
    # verbose 2 prints the stage lines with their durations (the eigen step too).
    q <- run_child(h$x, sprintf("rs_diffusion_maps(x, 2L, 15L, list(n_landmarks = %dL, landmark_method = '%s'),
                                 1L, NULL, 2L)", m_lm, method))
    row(sprintf("landmarks;n=%d;m=%d;%s;quorvex", n_lm, m_lm, method), sprintf("time_s=%.2f", q$t),
        sprintf("peak_mb=%.0f", q$peak / 1024), sprintf("spearman=%.4f", spearman(q$e[, 1], h$t)))
    cat(paste0("  ", grep(stage_lines, q$lines, value = TRUE)), sep = "\n")
  }
}
