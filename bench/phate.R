# PHATE: the landmark road (n_landmarks = 2000) on a 50000 x 50 mixture and on
# the 60000 Fashion-MNIST training images reduced to 50 principal components,
# beside quorvex's rs_umap and uwot::umap on the same data and threads; and
# the full road (no landmarks, f64) at n = 2000 and 5000 with its peak memory.
# Every quorvex call runs in a child process: its standard output carries the
# stage lines, and its /proc status gives the resident size before the call
# and the peak (VmHWM) after it. Quality: 10-NN preservation and
# trustworthiness (k = 10) on a 2000-point subsample.
#
#   R_LIBS=$PWD/.Rlib Rscript bench/phate.R
#
# Environment: BENCH_MIX_N (default 50000), BENCH_FMNIST_N (default 60000),
# BENCH_FULL_N (full-road sizes, default "2000,5000"), BENCH_SKIP_UWOT=1; a
# size of 0 (or an empty BENCH_FULL_N) skips that part. The stage
# "- calculated in" is the landmark road's powering and potential.
suppressPackageStartupMessages(library(quorvex))
source("bench/common.R")
have_uwot <- Sys.getenv("BENCH_SKIP_UWOT") != "1" && requireNamespace("uwot", quietly = TRUE)

threads <- as.integer(Sys.getenv("QUORVEX_NUM_THREADS", parallel::detectCores()))
sub_n <- 2000L
env_n <- function(name, default) as.integer(Sys.getenv(name, default))

emit <- function(tool, task, n, d, secs, quality) {
  cat(sprintf("%s,%s,%d,%d,%d,%.2f,%s\n", tool, task, n, d, threads, secs, quality))
}

landmark_road <- function(name, x) {
  n <- nrow(x)
  set.seed(1)
  sub <- sort(sample.int(n, min(sub_n, n)))
  quality <- function(e) sprintf("knn10=%.3f;trust10=%.3f", knn_preservation(x[sub, ], e[sub, ], 10),
                                 trustworthiness(x[sub, ], e[sub, ], 10))
  ph <- run_child(x, paste0("rs_phate(x, 2L, 15L, list(dist_metric = 'euclidean', n_landmarks = 2000L), ",
                            "42L, FALSE, 1L)"))
  for (stage in c("kNN search done in:", "Alpha decay affinity calculations done in:", "Landmarks generated in:",
                  "- calculated in", "Ran MDS in", "Finished running PHATE in"))
    cat(sprintf("stage,phate,%s,%s,%.2f\n", name, sub(":$", "", stage), stage_seconds(ph$lines, stage)))
  emit("quorvex_phate", name, n, ncol(x), ph$t, quality(ph$e))
  um <- run_child(x, "rs_umap(x, 2L, 0.1, 1, 15L, list(dist_metric = 'euclidean'), 42L, FALSE, 0L)")
  emit("quorvex_umap", name, n, ncol(x), um$t, quality(um$e))
  if (have_uwot) {
    t <- system.time(u <- uwot::umap(x, n_neighbors = 15, n_threads = threads, n_sgd_threads = threads))[["elapsed"]]
    emit("uwot", name, n, ncol(x), t, quality(u))
    cat(sprintf("ratio,phate_vs_uwot,%s,%.2f\n", name, ph$t / t))
  }
}

full_road <- function(n) {
  tr <- rs_data_trajectory(as.integer(n), 20L, "bifurcation", NULL, 0.1, 1L)
  ph <- run_child(tr$data, "rs_phate(x, 2L, 15L, list(dist_metric = 'euclidean'), 42L, TRUE, 1L)")
  extra_mb <- (ph$peak - ph$before) / 1024
  goal_mb <- 3 * 8 * n^2 / 2^20
  emit("quorvex_phate_full", "trajectory", n, 20L, ph$t,
       sprintf("peak_above_start_mb=%.0f;goal_mb=%.0f", extra_mb, goal_mb))
}

cat("load average:", readLines("/proc/loadavg"), "\n")
cat("tool,task,n,dim,threads,seconds,quality\n")
if (env_n("BENCH_MIX_N", "50000") > 0) landmark_road("mixture", mixture(env_n("BENCH_MIX_N", "50000"), 50, seed = 1))
fm <- if (env_n("BENCH_FMNIST_N", "60000") > 0) pca_reduce(fashion_mnist(env_n("BENCH_FMNIST_N", "60000"), files = "train", scale = 255), 50, "prcomp")
if (!is.null(fm)) landmark_road("fashion_mnist_pc50", fm)
for (n in as.integer(strsplit(Sys.getenv("BENCH_FULL_N", "2000,5000"), ",")[[1]])) if (!is.na(n) && n > 0) full_road(n)
cat("load average:", readLines("/proc/loadavg"), "\n")
