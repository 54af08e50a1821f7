# UMAP with the SGD optimiser, exact neighbours and a PCA start (k = 15,
# 200 epochs): quorvex's rs_umap against uwot::umap with the same neighbours
# (uwot gets quorvex's exact neighbour lists, so both optimise the same
# graph), the same k, epochs and start. quorvex's stage times come from its
# progress lines (the call runs in a child process, whose standard output
# carries them); uwot is timed as a whole (its neighbour search is skipped).
# Quality: trustworthiness at k = 15 on a random subsample of 2000 points.
#
#   R_LIBS=$PWD/.Rlib Rscript bench/umap_sgd.R
#
# Environment: BENCH_FMNIST_N (rows of Fashion-MNIST, default 20000),
# BENCH_MIX_N (rows of the mixture, default 20000).
suppressPackageStartupMessages({
  library(quorvex)
  library(uwot)
})
source("bench/common.R")

threads <- parallel::detectCores()
k <- 15L
epochs <- 200L
sub_n <- 2000L

# quorvex in a child process; returns the embedding and the stage times.
run_quorvex <- function(x, params) {
  r <- run_child(list(x = x, params = params), "rs_umap(x$x, 2L, 0.1, 1, 15L, x$params, 42L, FALSE, 1L)")
  list(embedding = r$e, total = r$t,
       knn = stage_seconds(r$lines, "kNN search done in:"),
       graph = stage_seconds(r$lines, "Finalised graph generation in"),
       init = stage_seconds(r$lines, "Initialised embedding in:"),
       optimise = stage_seconds(r$lines, "Optimised embedding in:"))
}

csv <- function(tool, task, n, d, secs, quality)
  cat(sprintf("%s,%s,%d,%d,%d,%.3f,%.4f\n", tool, task, n, d, threads, secs, quality))

bench_one <- function(name, x) {
  n <- nrow(x)
  set.seed(99)
  sub <- sort(sample(n, min(sub_n, n)))
  params <- list(knn_method = "exhaustive", optimiser = "sgd", init = "pca", randomised = TRUE,
                 dist_metric = "euclidean", n_epochs = epochs)
  q <- run_quorvex(x, params)
  tq <- trustworthiness(x[sub, ], q$embedding[sub, ], k)
  csv("quorvex", paste0(name, ":total"), n, ncol(x), q$total, tq)
  for (s in c("knn", "graph", "init", "optimise")) csv("quorvex", paste0(name, ":", s), n, ncol(x), q[[s]], NA)

  # uwot on the same exact neighbours (its lists start with the point itself).
  nn <- rs_approx_nearest_neighbours(x, k - 1L, "exhaustive", list(dist_metric = "euclidean"), 42L, 0L)
  idx <- cbind(seq_len(n), matrix(nn$indices + 1L, n, k - 1L, byrow = TRUE))
  dst <- cbind(0, matrix(nn$dist, n, k - 1L, byrow = TRUE))
  set.seed(42)
  tu <- system.time(u <- uwot::umap(x, n_neighbors = k, n_epochs = epochs, init = "pca", min_dist = 0.1,
                                    nn_method = list(idx = idx, dist = dst), n_threads = threads,
                                    n_sgd_threads = 1, verbose = FALSE))[["elapsed"]]
  twu <- trustworthiness(x[sub, ], u[sub, ], k)
  csv("uwot", paste0(name, ":graph+init+optimise"), n, ncol(x), tu, twu)
  rest <- q$graph + q$init + q$optimise
  cat(sprintf("ratio,%s,graph+init+optimise,%.3f\n", name, rest / tu))
  cat(sprintf("ratio,%s,trustworthiness,%.4f\n", name, tq - twu))
}

cat("tool,task,n,dim,threads,seconds,quality\n")
bench_one("mixture", mixture(as.integer(Sys.getenv("BENCH_MIX_N", "20000")), 50, seed = 1))
fm <- fashion_mnist(as.integer(Sys.getenv("BENCH_FMNIST_N", "20000")), files = "train", scale = 255)
if (!is.null(fm)) bench_one("fashion_mnist", fm)
