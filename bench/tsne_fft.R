# FFT-interpolated t-SNE ("fft", "fft_3k") against our Barnes-Hut ("bh") and
# Rtsne_neighbors on one 90-NN list computed once: Gaussian mixtures of 50k,
# 200k and 1M points (d = 50), f32 and f64, 1000 epochs, all threads. Prints
# seconds per iteration (from "Optimisation complete in"), peak resident
# memory (VmHWM of the child process) and 10-NN preservation on a 1000-point
# subsample. At 1M, "bh" runs 50 epochs (per-iteration ratio). Sizes and
# epochs can be cut with BENCH_TSNE_SIZES and BENCH_TSNE_EPOCHS. Not run by CI.
suppressPackageStartupMessages(library(quorvex))
source("bench/common.R")

threads <- parallel::detectCores()
sizes <- as.integer(strsplit(Sys.getenv("BENCH_TSNE_SIZES", "50000,200000,1000000"), ",")[[1]])
epochs <- as.integer(Sys.getenv("BENCH_TSNE_EPOCHS", "1000"))

# Runs one call in a child process on the data `x` and the list `kd`.
child <- function(call, data, env = character()) run_child(data, call, env = env, setup = c("kd <- x$kd", "x <- x$x"))

# Runs one call in a child process; returns its output lines (the child
# prints the optimisation line, its VmHWM and writes the layout).

cat("tool,task,n,dim,threads,seconds_per_iter,quality\n")
for (n in sizes) {
  x <- mixture(n, 50, centres = 10, sd = 4, seed = 1)
  knn <- rs_approx_nearest_neighbours(x, 90L, "exhaustive", list(dist_metric = "euclidean"), 1L, 0L)
  kd <- list(k = 90L, indices = as.integer(knn$indices + 1L), dist = knn$dist)
  data <- list(x = x, kd = kd)
  set.seed(2); s <- sample.int(n, 1000)
  nn_x <- exact_knn(x, 10L)$idx[s, ]
  per_iter <- list()
  for (prec in c(FALSE, TRUE)) for (approx in c("fft", "fft_3k", "bh")) {
    ep <- if (approx == "bh" && n >= 1e6) 50L else epochs
    call <- sprintf("rs_tsne_from_knn(x, kd, 2L, 30, '%s', list(n_epochs = %dL), 42L, %s, 1L)", approx, ep, prec)
    r <- child(call, data)
    t <- stage_seconds(r$lines, "Optimisation complete in") / ep
    per_iter[[paste(approx, prec)]] <- t
    hwm <- sprintf("%.0f kB", r$peak)
    q <- recall(exact_knn(r$e, 10L)$idx[s, ], nn_x)
    cat(sprintf("quorvex_%s_%s,mixture,%d,50,%d,%.4f,keep10=%.3f hwm=%s\n", approx, if (prec) "f64" else "f32", n,
                threads, t, q, hwm))
  }
  cat(sprintf("ratio,mixture_%d,fft/bh f32,%.2f\n", n, per_iter[["fft FALSE"]] / per_iter[["bh FALSE"]]))
  if (n <= 200000 && requireNamespace("Rtsne", quietly = TRUE)) {
    idx <- matrix(kd$indices, ncol = 90, byrow = TRUE); dst <- matrix(kd$dist, ncol = 90, byrow = TRUE)
    t <- system.time(Rtsne::Rtsne_neighbors(idx, dst, perplexity = 30, theta = 0.5, max_iter = epochs,
                                            num_threads = threads))[["elapsed"]] / epochs
    cat(sprintf("Rtsne_neighbors,mixture,%d,50,%d,%.4f,\n", n, threads, t))
    cat(sprintf("ratio,mixture_%d,fft/Rtsne_neighbors,%.2f\n", n, per_iter[["fft FALSE"]] / t))
  }
  one <- child(sprintf("rs_tsne_from_knn(x, kd, 2L, 30, 'fft', list(n_epochs = %dL), 42L, FALSE, 1L)", min(epochs, 100L)),
               data, "QUORVEX_NUM_THREADS=1")
  cat(sprintf("ratio,mixture_%d,speedup_1_to_%d_threads,%.2f\n", n, threads,
              (stage_seconds(one$lines, "Optimisation complete in") / min(epochs, 100L)) / per_iter[["fft FALSE"]]))
}
