# rs_pacmap (defaults, and lr = 1) against our rs_umap defaults and
# uwot::umap (all cores) on a 20000 x 50 mixture and on 20000 and 60000
# Fashion-MNIST images reduced to 50 principal components (irlba): wall
# time, the stage times printed at verbose 1, and 10-NN preservation (share
# of each point's 10 nearest in 50-D kept among its 10 nearest in 2-D, on a
# 1000-point subsample). Also the speed-up of the parallel PaCMAP optimiser
# from 1 thread to all (one child process per thread count).
#
#   R_LIBS=$PWD/.Rlib Rscript bench/pacmap.R [--n=N]
#
# --n=N shrinks every data set to N rows (a quick check). Needs uwot and
# irlba (Debian: r-cran-uwot, r-cran-irlba) and, for Fashion-MNIST,
# dataset-fashion-mnist. Not run by CI.

suppressPackageStartupMessages({
  library(quorvex)
  library(uwot)
})
source("bench/common.R")

args <- commandArgs(trailingOnly = TRUE)
n_arg <- grep("^--n=", args, value = TRUE)
n_cap <- if (length(n_arg)) as.integer(sub("^--n=", "", n_arg)) else NA_integer_
cores <- parallel::detectCores()

# share of each sampled point's 10 nearest in x kept among its 10 nearest in y

# Runs `f` while capturing the lines the package prints; returns the

stage_times <- function(lines) {
  keep <- grepl("done in|generated in|Initialised embedding in|Finalised|complete", lines)
  paste(gsub(",", ";", lines[keep]), collapse = " | ")
}

row <- function(tool, task, n, d, threads, seconds, quality)
  cat(sprintf("%s,%s,%d,%d,%d,%.3f,%.4f\n", tool, task, n, d, threads, seconds, quality))

speedup_child <- function(x, threads) {
  r <- run_child(x, "invisible(rs_pacmap(x, 2L, list(), 42L, FALSE, 1L))",
                 env = paste0("QUORVEX_NUM_THREADS=", threads))
  stage_seconds(r$lines, "Optimisation done in")
}

bench_one <- function(name, x) {
  n <- nrow(x)
  cat(sprintf("# %s: %d x %d, %d threads\n", name, n, ncol(x), cores))
  runs <- list(
    pacmap_default = function() rs_pacmap(x, 2L, list(), 42L, FALSE, 1L),
    pacmap_lr1 = function() rs_pacmap(x, 2L, list(lr = 1), 42L, FALSE, 1L),
    quorvex_umap = function() rs_umap(x, 2L, 0.1, 1, 15L, list(), 42L, FALSE, 1L),
    uwot_umap = function() uwot::umap(x, n_neighbors = 15, n_threads = cores, n_sgd_threads = cores)
  )
  res <- lapply(runs, function(f) timed(f(), capture = TRUE))
  q <- vapply(res, function(r) knn_preservation(x, r$value, k = 10, sample = 1000), numeric(1))
  for (tool in names(res)) {
    row(tool, name, n, ncol(x), cores, res[[tool]]$seconds, q[[tool]])
    if (length(res[[tool]]$lines)) cat(sprintf("# %s stages: %s\n", tool, stage_times(res[[tool]]$lines)))
  }
  cat(sprintf("ratio,pacmap_default/quorvex_umap,%s,%.3f\n", name, res$pacmap_default$seconds / res$quorvex_umap$seconds))
  cat(sprintf("ratio,pacmap_default/uwot,%s,%.3f\n", name, res$pacmap_default$seconds / res$uwot_umap$seconds))
  cat(sprintf("ratio,preservation pacmap_lr1/uwot,%s,%.3f (goal >= 0.65)\n", name, q[["pacmap_lr1"]] / q[["uwot_umap"]]))
  cat(sprintf("ratio,preservation pacmap_default/uwot,%s,%.3f\n", name, q[["pacmap_default"]] / q[["uwot_umap"]]))
  s1 <- speedup_child(x, 1)
  sa <- speedup_child(x, min(cores, 8))
  cat(sprintf("ratio,optimiser speed-up 1 -> %d threads,%s,%.2f (goal >= 3)\n", min(cores, 8), name, s1 / sa))
}

size <- function(n) if (is.na(n_cap)) n else min(n, n_cap)
cat(sprintf("# load average: %s\n", paste(readLines("/proc/loadavg"), collapse = " ")))
bench_one("mixture", mixture(size(20000), 50, centres = 10, sd = 4, seed = 1, labels = "before"))
for (n in unique(c(size(20000), size(60000)))) {
  x <- pca_reduce(fashion_mnist(n, scale = 255), 50)
  if (is.null(x)) {
    cat("# Fashion-MNIST or irlba not installed: skipped\n")
    break
  }
  bench_one(sprintf("fmnist_pca50_%d", n), x)
}
cat(sprintf("# load average: %s\n", paste(readLines("/proc/loadavg"), collapse = " ")))
