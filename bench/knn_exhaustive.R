# Exact k-nearest neighbours (k = 15, Euclidean, f32, all threads): quorvex's
# exhaustive index against faiss's flat index (Debian's python3-faiss) and
# BiocNeighbors' exhaustive search, on the same data in one R process.
# Prints one CSV line per run and one ratio line per data set; quality is the
# recall of each answer against faiss's (ties aside, 1 for exact answers).
# Also prints the Manhattan kernel speed of every instruction-set level
# (one thread, d = 128).
#
#   R_LIBS=$PWD/.Rlib Rscript bench/knn_exhaustive.R
#
# Environment: PYTHON (default /usr/bin/python3), BENCH_FMNIST_N (rows of
# Fashion-MNIST to use, default all 70000), BENCH_R_PEER_MAX_N (largest data
# set given to BiocNeighbors, which runs one query at a time; default 20000).
suppressPackageStartupMessages(library(quorvex))
source("bench/common.R")

python <- Sys.getenv("PYTHON", "/usr/bin/python3")
threads <- parallel::detectCores()
k <- 15L

faiss_flat <- function(x, k) {
  data_file <- tempfile(fileext = ".f32")
  out_file <- tempfile(fileext = ".i32")
  writeBin(as.vector(t(x)), data_file, size = 4)
  code <- sprintf(paste(
    "import time, numpy as np, faiss",
    "x = np.fromfile('%s', dtype=np.float32).reshape(%d, %d)",
    # the SIMD path: faster than the BLAS path on Debian's reference BLAS
    "faiss.cvar.distance_compute_blas_threshold = 1 << 30",
    "t0 = time.perf_counter()",
    "index = faiss.IndexFlatL2(x.shape[1]); index.add(x)",
    "D, I = index.search(x, %d)",
    "print(time.perf_counter() - t0)",
    "I.astype(np.int32).tofile('%s')", sep = "\n"),
    data_file, nrow(x), ncol(x), k + 1L, out_file)
  secs <- as.numeric(system2(python, c("-c", shQuote(code)), stdout = TRUE))
  idx <- matrix(readBin(out_file, "integer", nrow(x) * (k + 1L), size = 4), nrow(x), byrow = TRUE)
  unlink(c(data_file, out_file))
  # drop each point itself
  idx <- t(vapply(seq_len(nrow(idx)), function(i) {
    r <- idx[i, ]
    r <- r[r != i - 1L]
    r[seq_len(k)]
  }, integer(k)))
  list(seconds = secs, indices = idx)
}

csv <- function(tool, task, x, secs, quality) {
  cat(sprintf("%s,%s,%d,%d,%d,%.3f,%.4f\n", tool, task, nrow(x), ncol(x), threads, secs, quality))
}

run_case <- function(task, x) {
  ours <- timed(rs_approx_nearest_neighbours(x, k, "exhaustive", list(dist_metric = "euclidean"), 1L, 0L))
  ours_secs <- ours$seconds
  ours_idx <- matrix(ours$value$indices, nrow(x), byrow = TRUE)
  peer <- faiss_flat(x, k)
  csv("faiss_flat", task, x, peer$seconds, 1)
  csv("quorvex", task, x, ours_secs, recall(ours_idx, peer$indices))
  cat(sprintf("ratio,%s,quorvex/faiss_flat,%.2f\n", task, ours_secs / peer$seconds))
  r_peer_max <- as.numeric(Sys.getenv("BENCH_R_PEER_MAX_N", "20000"))
  if (nrow(x) <= r_peer_max && requireNamespace("BiocNeighbors", quietly = TRUE)) {
    bn <- timed(BiocNeighbors::findKNN(x, k = k, BNPARAM = BiocNeighbors::ExhaustiveParam(),
                                       BPPARAM = BiocParallel::MulticoreParam(threads)))
    bn_secs <- bn$seconds
    csv("BiocNeighbors_exhaustive", task, x, bn_secs, recall(bn$value$index - 1L, peer$indices))
    cat(sprintf("ratio,%s,quorvex/BiocNeighbors_exhaustive,%.2f\n", task, ours_secs / bn_secs))
  }
}

cat("tool,task,n,dim,threads,seconds,quality\n")
run_case("knn_exact_mixture", mixture(20000, 64, seed = 1))
run_case("knn_exact_mixture", mixture(100000, 32, seed = 2))
fm <- fashion_mnist(as.numeric(Sys.getenv("BENCH_FMNIST_N", "Inf")))
if (!is.null(fm)) run_case("knn_exact_fashion_mnist", fm)

# Kernel speed per instruction-set level: Manhattan distances (which always
# take the kernel path) between all pairs of 4000 points in d = 128, one
# thread, in a fresh process per level.
script <- tempfile(fileext = ".R")
writeLines(c(
  "suppressPackageStartupMessages(library(quorvex))",
  "set.seed(3); x <- matrix(rnorm(4000 * 128), 4000)",
  "f <- function() rs_approx_nearest_neighbours(x, 15L, 'exhaustive', list(dist_metric = 'manhattan'), 1L, 0L)",
  "f(); cat(min(replicate(3, system.time(f())[['elapsed']])))"), script)
base <- NA
for (level in c("scalar", "sse", "avx2", "avx512")) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE, stderr = TRUE,
                 env = c(paste0("PINDREL_SIMD=", level), "QUORVEX_NUM_THREADS=1",
                         paste0("R_LIBS=", Sys.getenv("R_LIBS"))))
  if (any(grepl("cannot run", out))) next
  secs <- as.numeric(utils::tail(out, 1))
  if (is.na(base)) base <- secs
  cat(sprintf("kernel,manhattan_d128_%s,%d,128,1,%.3f,%.1f Mpairs/s\n", level, 4000L, secs, 4000^2 / secs / 1e6))
  cat(sprintf("ratio,kernel_manhattan_d128,%s/scalar,%.2f\n", level, secs / base))
}
