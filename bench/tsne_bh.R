# Barnes-Hut t-SNE against Rtsne and scikit-learn's TSNE (barnes_hut,
# angle 0.5): perplexity 30, 1000 epochs, Euclidean, on 10k and 50k Gaussian
# mixtures (d = 50) and Fashion-MNIST (70000 images, 50 PCs by irlba). Prints
# wall time, 10-NN preservation and trustworthiness (k = 15, 1000-point
# subsample), the speed-up from 1 to all threads, and den-SNE's and DREAMS'
# time over t-SNE's.
#
# Needs Rtsne and irlba (bench/setup), python3-sklearn for the scikit-learn
# column, dataset-fashion-mnist for the image set. Sizes can be cut with
# BENCH_TSNE_SIZES (e.g. "3000,10000") and BENCH_FMNIST_N. Not run by CI.
suppressPackageStartupMessages(library(quorvex))
source("bench/common.R")

threads <- parallel::detectCores()
sizes <- as.integer(strsplit(Sys.getenv("BENCH_TSNE_SIZES", "10000,50000"), ",")[[1]])
fmnist_n <- as.integer(Sys.getenv("BENCH_FMNIST_N", "70000"))
epochs <- as.integer(Sys.getenv("BENCH_TSNE_EPOCHS", "1000"))

# 10-NN preservation over all points (nn_x: the exact neighbours in x) and
# trustworthiness (k = 15) on a 1000-point subsample.
quality <- function(x, y, nn_x) {
  c(keep10 = recall(exact_knn(y, 10L)$idx, nn_x[, 1:10]), trust = trustworthiness(x, y, 15, sample = 1000, seed = 3))
}

row_out <- function(tool, task, n, d, th, secs, q)
  cat(sprintf("%s,%s,%d,%d,%d,%.2f,keep10=%.3f trust=%.3f\n", tool, task, n, d, th, secs, q[["keep10"]], q[["trust"]]))

set_threads <- function(th) Sys.setenv(QUORVEX_NUM_THREADS = th)

run_set <- function(name, x) {
  n <- nrow(x); d <- ncol(x)
  nn <- exact_knn(x, 90L)
  p <- list(dist_metric = "euclidean", n_epochs = epochs)
  t_q <- system.time(y <- rs_tsne(x, 2L, 30, "bh", p, 42L, NULL, 0L))[["elapsed"]]
  row_out("quorvex", name, n, d, threads, t_q, quality(x, y, nn$idx))
  t_dn <- system.time(rs_densne(x, 2L, 30, "bh", p, 42L, NULL, 0L))[["elapsed"]]
  t_dr <- system.time(rs_dreams(x, NULL, 2L, 30, "bh", p, 42L, NULL, 0L))[["elapsed"]]
  cat(sprintf("ratio,%s,densne/tsne,%.2f\nratio,%s,dreams/tsne,%.2f\n", name, t_dn / t_q, name, t_dr / t_q))
  if (requireNamespace("Rtsne", quietly = TRUE)) {
    t_r <- system.time(r <- Rtsne::Rtsne(x, perplexity = 30, theta = 0.5, pca = FALSE, max_iter = epochs,
                                         check_duplicates = FALSE, num_threads = threads))[["elapsed"]]
    row_out("Rtsne", name, n, d, threads, t_r, quality(x, r$Y, nn$idx))
    t_rn <- system.time(rn <- Rtsne::Rtsne_neighbors(nn$idx, nn$dist, perplexity = 30, theta = 0.5,
                                                     max_iter = epochs, num_threads = threads))[["elapsed"]]
    row_out("Rtsne_neighbors", name, n, d, threads, t_rn, quality(x, rn$Y, nn$idx))
    cat(sprintf("ratio,%s,quorvex/Rtsne,%.2f\nratio,%s,quorvex/Rtsne_neighbors,%.2f\n", name, t_q / t_r, name,
                t_q / t_rn))
  }
  py <- "/usr/bin/python3"
  if (system2(py, c("-c", shQuote("import sklearn")), stdout = FALSE, stderr = FALSE) == 0) {
    f_in <- tempfile(fileext = ".bin"); f_out <- tempfile(fileext = ".bin")
    writeBin(as.vector(t(x)), f_in, size = 8)
    code <- sprintf(paste0("import numpy as np, time\nfrom sklearn.manifold import TSNE\n",
                           "x = np.fromfile('%s').reshape(%d, %d)\nt = time.time()\n",
                           "y = TSNE(perplexity=30, angle=0.5, method='barnes_hut', init='pca', n_jobs=-1, ",
                           "max_iter=%d).fit_transform(x)\nprint(time.time() - t)\ny.astype(np.float64).tofile('%s')\n"),
                    f_in, n, d, epochs, f_out)
    t_s <- as.numeric(tail(system2(py, c("-c", shQuote(code)), stdout = TRUE), 1))
    ys <- matrix(readBin(f_out, "double", n * 2), ncol = 2, byrow = TRUE)
    row_out("sklearn", name, n, d, threads, t_s, quality(x, ys, nn$idx))
    cat(sprintf("ratio,%s,quorvex/sklearn,%.2f\n", name, t_q / t_s))
  }
  # Speed-up from one thread to all, in a child process that reads the setting at start.
  t1 <- run_child(x, sprintf("rs_tsne(x, 2L, 30, 'bh', list(dist_metric = 'euclidean', n_epochs = %dL), 42L, NULL, 0L)",
                             epochs), env = "QUORVEX_NUM_THREADS=1")$t
  cat(sprintf("ratio,%s,speedup_1_to_%d_threads,%.2f\n", name, threads, t1 / t_q))
}

cat("tool,task,n,dim,threads,seconds,quality\n")
for (n in sizes) run_set(sprintf("mixture_%d", n), mixture(n, 50, centres = 10, sd = 4, seed = 1))
fm <- pca_reduce(fashion_mnist(fmnist_n, scale = 255), 50)
if (!is.null(fm)) run_set("fashion_mnist_50pc", fm)
