# Default rs_umap (kMkNN when available, spectral start, parallel Adam, 500
# epochs) against uwot::umap (its default neighbours, all cores, same k and
# epochs): wall time and trustworthiness at k = 15 side by side, and the
# speed-up of the parallel Adam optimiser from 1 thread to all.
#
#   R_LIBS=$PWD/.Rlib Rscript bench/umap_defaults.R [--quick]
#
# Needs the uwot package (Debian: r-cran-uwot) and, for Fashion-MNIST,
# dataset-fashion-mnist. Not run by CI.

suppressPackageStartupMessages({
  library(quorvex)
  library(uwot)
})
source("bench/common.R")

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
cores <- parallel::detectCores()
k <- 15L
n_epochs <- 500L

umap_mixture <- function(n, p, seed = 1) {
  mixture(n, p, centres = 10, sd = 4, seed = seed, labels = "before", with_labels = TRUE)
}

ours <- function(x, params = list()) {
  run <- function(p) rs_umap(x, 2L, 0.1, 1, k, p, 42L, NULL, 0L)
  t <- system.time(y <- tryCatch(run(params), error = function(e) {
    if (!grepl("not built", conditionMessage(e))) stop(e)
    NULL
  }))[["elapsed"]]
  if (is.null(y)) {  # the default index is not built yet
    params$knn_method <- "exhaustive"
    t <- system.time(y <- run(params))[["elapsed"]]
    attr(y, "knn") <- "exhaustive"
  }
  list(y = y, t = t)
}

theirs <- function(x) {
  t <- system.time(y <- uwot::umap(x, n_neighbors = k, n_epochs = n_epochs, min_dist = 0.1, spread = 1,
                                   n_threads = cores, n_sgd_threads = cores))[["elapsed"]]
  list(y = y, t = t)
}

sets <- list(
  "mixture 20000 x 50" = function() umap_mixture(20000, 50),
  "Fashion-MNIST 70000 x 784" = function() {
    x <- fashion_mnist(scale = 255)
    if (is.null(x)) NULL else list(x = x)
  },
  "mixture 100000 x 50" = function() umap_mixture(100000, 50, seed = 2)
)
if (quick) sets <- sets[1]

rows <- list()
for (name in names(sets)) {
  d <- sets[[name]]()
  if (is.null(d)) next
  a <- ours(d$x)
  b <- theirs(d$x)
  rows[[name]] <- data.frame(data = name, knn = if (is.null(attr(a$y, "knn"))) "kmknn" else "exhaustive",
                             quorvex_s = round(a$t, 2), uwot_s = round(b$t, 2),
                             speedup = round(b$t / a$t, 2),
                             quorvex_tw = round(trustworthiness(d$x, a$y, 15, sample = 2000), 4),
                             uwot_tw = round(trustworthiness(d$x, b$y, 15, sample = 2000), 4))
  print(rows[[name]], row.names = FALSE)
}
print(do.call(rbind, rows), row.names = FALSE)

# Parallel Adam from 1 thread to all, on a precomputed graph (only the
# optimiser and the graph steps differ), each in a fresh R process.
d <- umap_mixture(20000, 50)
knn <- local({
  nn <- rs_approx_nearest_neighbours(d$x, k + 1L, "exhaustive", list(dist_metric = "euclidean"), 42L, 0L)
  idx <- matrix(nn$indices, ncol = nn$k, byrow = TRUE)[, -1] + 1L
  dst <- matrix(nn$dist, ncol = nn$k, byrow = TRUE)[, -1]
  list(k = k, indices = as.integer(t(idx)), dist = sqrt(as.numeric(t(dst))))
})
time_with <- function(threads) {
  run_child(list(x = d$x, knn = knn),
            "rs_umap_from_knn(x$x, x$knn, 2L, 0.1, 1, 15L, list(init = 'random'), 42L, NULL, 0L)",
            env = sprintf("QUORVEX_NUM_THREADS=%d", threads))$t
}
t1 <- time_with(1)
tn <- time_with(cores)
cat(sprintf("parallel Adam on 20000 x 50 (from kNN, random start): 1 thread %.2f s, %d threads %.2f s, speed-up %.2f\n",
            t1, cores, tn, t1 / tn))
