# Benchmark of the kMkNN and IVF neighbour indexes (all-points queries, f32).
#
#   QUORVEX_NUM_THREADS=2 R_LIBS=.Rlib Rscript bench/knn_kmknn_ivf.R [n]
#
# kMkNN against our exhaustive index and against BiocNeighbors' kmknn
# (Debian r-bioc-biocneighbors) on a 10-cluster mixture of n x 16 and on
# n x 50, k = 15, same thread count. IVF: recall against the exhaustive index
# and time for n_probes in 1, 5, 10, 20; the same data are written to
# /tmp/quorvex_bench_*.f32 for bench/knn_ivf_faiss.py (faiss IndexIVFFlat).
# Prints ratios; asserts nothing.

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else 100000L
threads <- as.integer(Sys.getenv("QUORVEX_NUM_THREADS", "2"))
Sys.setenv(QUORVEX_NUM_THREADS = threads)
suppressPackageStartupMessages({
  library(quorvex)
  have_bioc <- requireNamespace("BiocNeighbors", quietly = TRUE) && requireNamespace("BiocParallel", quietly = TRUE)
})
source("bench/common.R")
k <- 15L

search <- function(x, method, params) {
  r <- timed(rs_approx_nearest_neighbours(x, k, method, params, 42L, 0L))
  list(time = r$seconds, idx = matrix(r$value$indices, ncol = k, byrow = TRUE) + 1L)
}

sets <- list(mix16 = mixture(n, 16, centres = 10, sd = 8, seed = 1, labels = "cycle"),
             gauss50 = mixture(n, 50, centres = 1, sd = 8, seed = 2, labels = "cycle"))
params <- list(dist_metric = "euclidean")
cat(sprintf("n = %d, k = %d, threads = %d\n", n, k, threads))
for (name in names(sets)) {
  x <- sets[[name]]
  ex <- search(x, "exhaustive", params)
  km <- search(x, "kmknn", params)
  line <- sprintf("%-8s kmknn %.2fs  exhaustive %.2fs  (kmknn/exhaustive %.2f)  recall %.4f",
                  name, km$time, ex$time, km$time / ex$time, recall(km$idx, ex$idx))
  if (have_bioc) {
    bp <- if (threads > 1) BiocParallel::MulticoreParam(threads) else BiocParallel::SerialParam()
    bt <- system.time(bn <- BiocNeighbors::findKNN(x, k = k, BNPARAM = BiocNeighbors::KmknnParam(),
                                                   BPPARAM = bp))[["elapsed"]]
    line <- paste0(line, sprintf("  BiocNeighbors %.2fs (kmknn/BiocNeighbors %.2f)  their recall %.4f",
                                 bt, km$time / bt, recall(bn$index, ex$idx)))
  }
  cat(line, "\n")

  # IVF at the default cell count, probes 1 .. 20.
  n_list <- as.integer(floor(sqrt(n)))
  for (p in c(1L, 5L, 10L, 20L)) {
    iv <- search(x, "ivf", c(params, list(n_list = n_list, n_probes = p)))
    cat(sprintf("%-8s ivf n_list %d n_probes %2d: %.2fs recall %.4f\n", name, n_list, p, iv$time,
                recall(iv$idx, ex$idx)))
  }
  storage <- file(sprintf("/tmp/quorvex_bench_%s.f32", name), "wb")
  writeBin(as.numeric(t(x)), storage, size = 4)
  close(storage)
  writeBin(as.integer(t(ex$idx - 1L)), sprintf("/tmp/quorvex_bench_%s.truth", name), size = 4)
}

# Low dimension, where kMkNN prunes best: a 60000 x 10 mixture of 20
# clusters (k = 15) against the exhaustive index, and the build (query
# k = 1) of a default kMkNN index on 250000 x 2. Sizes: BENCH_LOWDIM_N
# (default 60000) and BENCH_BUILD_N (default 250000).
low_n <- as.integer(Sys.getenv("BENCH_LOWDIM_N", "60000"))
build_n <- as.integer(Sys.getenv("BENCH_BUILD_N", "250000"))
x10 <- mixture(low_n, 10, 20, 4)
ex10 <- search(x10, "exhaustive", params)
km10 <- search(x10, "kmknn", params)
cat(sprintf("mix10 n = %d: kmknn %.2fs  exhaustive %.2fs  (exhaustive/kmknn %.2f)  recall %.4f\n", low_n,
            km10$time, ex10$time, ex10$time / km10$time, recall(km10$idx, ex10$idx)))
x2 <- mixture(build_n, 2, 20, 5)
t2 <- system.time(rs_approx_nearest_neighbours(x2, 1L, "kmknn", params, 42L, 0L))[["elapsed"]]
cat(sprintf("2-d n = %d: default kmknn build and k = 1 query %.2fs\n", build_n, t2))
