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

threads <- parallel::detectCores()
k <- 15L
epochs <- 200L
sub_n <- 2000L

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

fashion_mnist <- function(n) {
  dir <- "/usr/share/datasets/fashion-mnist"
  if (!dir.exists(dir)) return(NULL)
  x <- read_idx_images(file.path(dir, "train-images-idx3-ubyte.gz"))
  x <- x[seq_len(min(n, nrow(x))), ]
  storage.mode(x) <- "double"
  x / 255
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

stage_seconds <- function(lines, prefix) {
  l <- grep(prefix, lines, fixed = TRUE, value = TRUE)
  if (length(l) == 0) return(NA_real_)
  v <- sub(paste0(".*", prefix, " *"), "", l[1])
  num <- as.numeric(sub("^([0-9.]+).*", "\\1", v))
  unit <- sub("^[0-9.]+([^.]+)\\.$", "\\1", v)
  num * switch(unit, s = 1, ms = 1e-3, "\u00b5s" = 1e-6, ns = 1e-9, NA_real_)
}

# quorvex in a child process; returns the embedding and the stage times.
run_quorvex <- function(x, params) {
  dir <- tempfile()
  dir.create(dir)
  saveRDS(list(x = x, params = params), file.path(dir, "in.rds"))
  script <- file.path(dir, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(quorvex))",
    sprintf("a <- readRDS('%s')", file.path(dir, "in.rds")),
    "t <- system.time(e <- rs_umap(a$x, 2L, 0.1, 1, 15L, a$params, 42L, FALSE, 1L))[['elapsed']]",
    sprintf("saveRDS(list(e = e, t = t), '%s')", file.path(dir, "out.rds"))), script)
  lines <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  out <- readRDS(file.path(dir, "out.rds"))
  unlink(dir, recursive = TRUE)
  list(embedding = out$e, total = out$t,
       knn = stage_seconds(lines, "kNN search done in:"),
       graph = stage_seconds(lines, "Finalised graph generation in"),
       init = stage_seconds(lines, "Initialised embedding in:"),
       optimise = stage_seconds(lines, "Optimised embedding in:"))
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
bench_one("mixture", mixture(as.integer(Sys.getenv("BENCH_MIX_N", "20000")), 50, 1))
fm <- fashion_mnist(as.integer(Sys.getenv("BENCH_FMNIST_N", "20000")))
if (!is.null(fm)) bench_one("fashion_mnist", fm)
