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
have_uwot <- Sys.getenv("BENCH_SKIP_UWOT") != "1" && requireNamespace("uwot", quietly = TRUE)

threads <- as.integer(Sys.getenv("QUORVEX_NUM_THREADS", parallel::detectCores()))
sub_n <- 2000L
env_n <- function(name, default) as.integer(Sys.getenv(name, default))

mixture <- function(n, d, seed, n_centres = 20) {
  set.seed(seed)
  centres <- matrix(rnorm(n_centres * d, sd = 3), n_centres)
  centres[sample(n_centres, n, TRUE), ] + matrix(rnorm(n * d), n)
}

read_idx_images <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  hdr <- readBin(con, "integer", 4, size = 4, endian = "big")
  matrix(as.integer(readBin(con, "raw", hdr[2] * hdr[3] * hdr[4])), hdr[2], hdr[3] * hdr[4], byrow = TRUE)
}

fashion_mnist_pcs <- function(n, n_pc = 50) {
  dir <- "/usr/share/datasets/fashion-mnist"
  if (!dir.exists(dir)) return(NULL)
  x <- read_idx_images(file.path(dir, "train-images-idx3-ubyte.gz"))
  x <- x[seq_len(min(n, nrow(x))), ] / 255
  stats::prcomp(x, rank. = n_pc)$x
}

trustworthiness <- function(x, y, k) {
  n <- nrow(x)
  dx <- as.matrix(stats::dist(x))
  dy <- as.matrix(stats::dist(y))
  diag(dx) <- Inf
  diag(dy) <- Inf
  penalty <- 0
  for (i in seq_len(n)) {
    rank_x <- integer(n)
    rank_x[order(dx[i, ])] <- seq_len(n)
    penalty <- penalty + sum(pmax(rank_x[order(dy[i, ])[seq_len(k)]] - k, 0))
  }
  1 - 2 / (n * k * (2 * n - 3 * k - 1)) * penalty
}

knn_preservation <- function(x, y, k) {
  dx <- as.matrix(stats::dist(x))
  dy <- as.matrix(stats::dist(y))
  diag(dx) <- Inf
  diag(dy) <- Inf
  mean(vapply(seq_len(nrow(dx)), function(i)
    length(intersect(order(dx[i, ])[seq_len(k)], order(dy[i, ])[seq_len(k)])) / k, numeric(1)))
}

stage_seconds <- function(lines, prefix) {
  l <- grep(prefix, lines, fixed = TRUE, value = TRUE)
  if (length(l) == 0) return(NA_real_)
  v <- sub(paste0(".*", prefix, " *"), "", l[1])
  num <- as.numeric(sub("^([0-9.]+).*", "\\1", v))
  unit <- sub("^[0-9.]+([^.]+)\\.$", "\\1", v)
  num * switch(unit, s = 1, ms = 1e-3, "\u00b5s" = 1e-6, ns = 1e-9, NA_real_)
}

# One quorvex call in a child process: embedding, wall time, stage lines and
# resident sizes (kB) before the call and at peak.
run_child <- function(x, call) {
  dir <- tempfile()
  dir.create(dir)
  saveRDS(x, file.path(dir, "x.rds"))
  script <- file.path(dir, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(quorvex))",
    "kb <- function(key) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep(key, readLines('/proc/self/status'), value = TRUE)))",
    sprintf("x <- readRDS('%s')", file.path(dir, "x.rds")),
    "gc(); before <- kb('^VmRSS')",
    sprintf("t <- system.time(e <- %s)[['elapsed']]", call),
    sprintf("saveRDS(list(e = e, t = t, before = before, peak = kb('^VmHWM')), '%s')", file.path(dir, "out.rds"))),
    script)
  lines <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  res <- readRDS(file.path(dir, "out.rds"))
  res$lines <- lines
  unlink(dir, recursive = TRUE)
  res
}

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
if (env_n("BENCH_MIX_N", "50000") > 0) landmark_road("mixture", mixture(env_n("BENCH_MIX_N", "50000"), 50, 1))
fm <- if (env_n("BENCH_FMNIST_N", "60000") > 0) fashion_mnist_pcs(env_n("BENCH_FMNIST_N", "60000"))
if (!is.null(fm)) landmark_road("fashion_mnist_pc50", fm)
for (n in as.integer(strsplit(Sys.getenv("BENCH_FULL_N", "2000,5000"), ",")[[1]])) if (!is.na(n) && n > 0) full_road(n)
cat("load average:", readLines("/proc/loadavg"), "\n")
