# NN-Descent, all-points k = 15 (f32, degree 30): quorvex against pynndescent
# (Debian python3-pynndescent, degree 30, its default trees and iterations,
# numba compilation excluded, NUMBA_NUM_THREADS = our thread count) on a
# 100000 x 32 mixture and on Fashion-MNIST. Every run is a child process:
# build + extraction time, recall@15 against our exhaustive index and peak
# resident memory (VmHWM). Also times our graph query (extract_knn = FALSE).
# Prints CSV lines tool,task,n,dim,threads,seconds,quality,vmhwm_mib and
# ratio lines (quorvex / pynndescent; below 1 is faster).
#
#   R_LIBS=$PWD/.Rlib Rscript bench/knn_nndescent.R
#
# Environment: BENCH_N (mixture rows, default 100000), BENCH_FMNIST_N (rows of
# Fashion-MNIST, default 70000; 0 skips it), QUORVEX_NUM_THREADS (default all),
# PYTHON (default /usr/bin/python3).
suppressPackageStartupMessages(library(quorvex))
source("bench/common.R")
k <- 15L
threads <- as.integer(Sys.getenv("QUORVEX_NUM_THREADS", parallel::detectCores()))
python <- Sys.getenv("PYTHON", "/usr/bin/python3")
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))

ours <- function(x, extract) {
  call <- sprintf(paste("quorvex::rs_approx_nearest_neighbours(x, %dL, 'nndescent', list(dist_metric = 'euclidean',",
                        "extract_knn = %s), 1L, 0L)"), k, if (extract) "TRUE" else "FALSE")
  r <- run_child(x, call, env = paste0("QUORVEX_NUM_THREADS=", threads))
  list(seconds = r$t, hwm = r$peak, idx = matrix(r$e$indices, ncol = k, byrow = TRUE) + 1L)
}

peer <- function(x) {
  data_file <- tempfile(fileext = ".f32")
  out_file <- tempfile(fileext = ".i32")
  writeBin(as.vector(t(x)), data_file, size = 4)
  res <- system2(python, c(file.path(here, "knn_nndescent_pynndescent.py"), data_file, nrow(x), ncol(x), k,
                           "euclidean", threads, out_file), stdout = TRUE)
  v <- as.numeric(strsplit(tail(res, 1), " ")[[1]])
  idx <- matrix(readBin(out_file, "integer", nrow(x) * (k + 1L)), ncol = k + 1L, byrow = TRUE) + 1L
  idx <- t(vapply(seq_len(nrow(x)), function(i) setdiff(idx[i, ], i)[seq_len(k)], integer(k)))
  list(seconds = v[1], hwm = v[2], idx = idx)
}

emit <- function(tool, task, x, s, q, hwm) {
  cat(sprintf("%s,%s,%d,%d,%d,%.3f,%.4f,%.0f\n", tool, task, nrow(x), ncol(x), threads, s, q, hwm / 1024))
}

run <- function(name, x) {
  ref <- exact_knn(x, k)$idx
  ex <- ours(x, TRUE)
  qu <- ours(x, FALSE)
  py <- peer(x)
  emit("quorvex", paste0(name, "_extract"), x, ex$seconds, recall(ex$idx, ref), ex$hwm)
  emit("quorvex", paste0(name, "_query"), x, qu$seconds, recall(qu$idx, ref), qu$hwm)
  emit("pynndescent", paste0(name, "_extract"), x, py$seconds, recall(py$idx, ref), py$hwm)
  cat(sprintf("ratio,%s,time,%.3f,memory,%.3f\n", name, ex$seconds / py$seconds, ex$hwm / py$hwm))
}

cat("tool,task,n,dim,threads,seconds,quality,vmhwm_mib\n")
run("mixture", mixture(as.integer(Sys.getenv("BENCH_N", "100000")), 32, seed = 1))
fm <- fashion_mnist(as.integer(Sys.getenv("BENCH_FMNIST_N", "70000")))
if (!is.null(fm)) run("fmnist", fm)
