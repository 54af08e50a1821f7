# Benchmark of the HNSW index: build time and all-points query time against
# recall@15 over an ef_search sweep (f32, M = 16, ef_construction = 100).
#
#   R_LIBS=.Rlib Rscript bench/knn_hnsw.R [n_scale]
#
# Data: a 20000 x 50 overlapping mixture, a 100000 x 32 mixture and
# Fashion-MNIST (all scaled by n_scale, default 1). For every set and for 1
# and 4 threads, our build time is the "Total HNSW build time" line of a
# verbose-2 child run; the query time is the call's time less that build.
# RcppHNSW (same M, ef_construction and ef) runs in this process; the data
# and exact neighbours go to /tmp/quorvex_hnsw_*.f32 / *.truth for
# bench/knn_hnsw_peers.py (hnswlib and faiss IndexHNSWFlat). Prints CSV
# lines tool,task,n,dim,threads,seconds,quality; asserts nothing.

args <- commandArgs(trailingOnly = TRUE)
scale <- if (length(args) >= 1) as.numeric(args[1]) else 1
suppressPackageStartupMessages(library(quorvex))
source("bench/common.R")
have_rcpphnsw <- requireNamespace("RcppHNSW", quietly = TRUE)
k <- 15L
efs <- c(16L, 24L, 32L, 48L, 64L, 100L, 150L, 200L, 300L)

# Our build time for x at `threads`, from a verbose-2 child run.
build_time <- function(x, threads) {
  r <- run_child(x, paste("invisible(quorvex::rs_approx_nearest_neighbours(x, 15L, 'hnsw',",
                          "list(dist_metric = 'euclidean', ef_search = 16L), 42L, 2L))"),
                 env = paste0("QUORVEX_NUM_THREADS=", threads))
  line <- grep("^Total HNSW build time: ", r$lines, value = TRUE)
  duration_seconds(sub("^Total HNSW build time: ", "", line))
}

sets <- list(mix50 = function() mixture(round(20000 * scale), 50, centres = 10, sd = 1, seed = 1, labels = "cycle"),
             mix32 = function() mixture(round(100000 * scale), 32, centres = 10, sd = 1, seed = 2, labels = "cycle"),
             fmnist = function() fashion_mnist(round(70000 * scale), files = "train", scale = 255))
cat("tool,task,n,dim,threads,seconds,quality\n")
for (name in names(sets)) {
  x <- sets[[name]]()
  if (is.null(x)) next
  n <- nrow(x)
  Sys.setenv(QUORVEX_NUM_THREADS = 4)
  ref <- exact_knn(x, k)$idx - 1L
  writeBin(as.vector(t(x)), sprintf("/tmp/quorvex_hnsw_%s.f32", name), size = 4)
  writeBin(as.integer(t(ref)), sprintf("/tmp/quorvex_hnsw_%s.truth", name), size = 4)
  for (threads in c(1L, 4L)) {
    Sys.setenv(QUORVEX_NUM_THREADS = threads)
    b <- build_time(x, threads)
    cat(sprintf("quorvex,build_%s,%d,%d,%d,%.3f,\n", name, n, ncol(x), threads, b))
    for (ef in efs) {
      t <- system.time(res <- rs_approx_nearest_neighbours(x, k, "hnsw", list(dist_metric = "euclidean", ef_search = ef),
                                                           42L, 0L))[["elapsed"]]
      got <- matrix(res$indices, ncol = k, byrow = TRUE)
      cat(sprintf("quorvex,query_%s_ef%d,%d,%d,%d,%.3f,%.4f\n", name, ef, n, ncol(x), threads, t - b, recall(got, ref)))
    }
    if (have_rcpphnsw) {
      tb <- system.time(ann <- RcppHNSW::hnsw_build(x, distance = "l2", M = 16, ef = 100, n_threads = threads))[["elapsed"]]
      cat(sprintf("RcppHNSW,build_%s,%d,%d,%d,%.3f,\n", name, n, ncol(x), threads, tb))
      for (ef in efs) {
        tq <- system.time(nn <- RcppHNSW::hnsw_search(x, ann, k = k + 1, ef = ef, n_threads = threads))[["elapsed"]]
        got <- t(apply(cbind(seq_len(n), nn$idx), 1, function(r) setdiff(r[-1], r[1])[seq_len(k)])) - 1L
        cat(sprintf("RcppHNSW,query_%s_ef%d,%d,%d,%d,%.3f,%.4f\n", name, ef, n, ncol(x), threads, tq, recall(got, ref)))
      }
    }
  }
}
