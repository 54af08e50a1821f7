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
have_rcpphnsw <- requireNamespace("RcppHNSW", quietly = TRUE)
k <- 15L
efs <- c(16L, 24L, 32L, 48L, 64L, 100L, 150L, 200L, 300L)

mixture <- function(n, p, centres, sd_centres, seed) {
  set.seed(seed)
  mu <- matrix(rnorm(centres * p, sd = sd_centres), centres, p)
  lab <- rep(seq_len(centres), length.out = n)
  mu[lab, , drop = FALSE] + matrix(rnorm(n * p), n, p)
}

fmnist <- function(n) {
  f <- "/usr/share/datasets/fashion-mnist/train-images-idx3-ubyte.gz"
  if (!file.exists(f)) return(NULL)
  con <- gzfile(f, "rb")
  on.exit(close(con))
  readBin(con, "integer", 4, endian = "big")
  x <- readBin(con, "raw", n * 784)
  matrix(as.numeric(x), n, 784, byrow = TRUE) / 255
}

recall <- function(got, ref) {
  mean(vapply(seq_len(nrow(ref)), function(i) length(intersect(got[i, ], ref[i, ])), numeric(1))) / ncol(ref)
}

to_seconds <- function(text) {
  v <- as.numeric(sub("^([0-9.]+).*", "\\1", text))
  unit <- sub("^[0-9.]+", "", text)
  v * switch(unit, ns = 1e-9, "\u00b5s" = 1e-6, ms = 1e-3, s = 1)
}

# Our build time for x at `threads`, from a verbose-2 child run.
build_time <- function(file, threads) {
  code <- sprintf(paste("x <- readRDS('%s');",
                        "invisible(quorvex::rs_approx_nearest_neighbours(x, 15L, 'hnsw',",
                        "list(dist_metric = 'euclidean', ef_search = 16L), 42L, 2L))"), file)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE,
                 env = c(paste0("R_LIBS=", paste(.libPaths(), collapse = ":")),
                         paste0("QUORVEX_NUM_THREADS=", threads)))
  line <- grep("^Total HNSW build time: ", out, value = TRUE)
  to_seconds(sub("^Total HNSW build time: ", "", line))
}

sets <- list(mix50 = function() mixture(round(20000 * scale), 50, 10, 1, 1),
             mix32 = function() mixture(round(100000 * scale), 32, 10, 1, 2),
             fmnist = function() fmnist(round(70000 * scale)))
cat("tool,task,n,dim,threads,seconds,quality\n")
for (name in names(sets)) {
  x <- sets[[name]]()
  if (is.null(x)) next
  n <- nrow(x)
  file <- tempfile(fileext = ".rds")
  saveRDS(x, file)
  Sys.setenv(QUORVEX_NUM_THREADS = 4)
  ref <- matrix(rs_approx_nearest_neighbours(x, k, "exhaustive", list(dist_metric = "euclidean"), 1L, 0L)$indices,
                ncol = k, byrow = TRUE)
  writeBin(as.vector(t(x)), sprintf("/tmp/quorvex_hnsw_%s.f32", name), size = 4)
  writeBin(as.integer(t(ref)), sprintf("/tmp/quorvex_hnsw_%s.truth", name), size = 4)
  for (threads in c(1L, 4L)) {
    Sys.setenv(QUORVEX_NUM_THREADS = threads)
    b <- build_time(file, threads)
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
  unlink(file)
}
