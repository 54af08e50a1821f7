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

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
cores <- parallel::detectCores()
k <- 15L
n_epochs <- 500L

mixture <- function(n, p, centres = 10, seed = 1) {
  set.seed(seed)
  lab <- sample.int(centres, n, replace = TRUE)
  mu <- matrix(rnorm(centres * p, sd = 4), centres, p)
  list(x = mu[lab, ] + matrix(rnorm(n * p), n, p), labels = lab)
}

read_idx <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  magic <- readBin(con, "integer", n = 1, size = 4, endian = "big")
  dims <- readBin(con, "integer", n = magic %% 256, size = 4, endian = "big")
  v <- readBin(con, "integer", n = prod(dims), size = 1, signed = FALSE)
  if (length(dims) == 1) v else matrix(v, nrow = dims[1], byrow = TRUE)
}

fashion_mnist <- function() {
  dir <- "/usr/share/datasets/fashion-mnist"
  f <- file.path(dir, c("train-images-idx3-ubyte.gz", "t10k-images-idx3-ubyte.gz"))
  if (!all(file.exists(f))) return(NULL)
  list(x = rbind(read_idx(f[1]), read_idx(f[2])) / 255)
}

trustworthiness <- function(x, y, k = 15L, sample = 2000L, seed = 3) {
  set.seed(seed)
  keep <- sort(sample.int(nrow(x), min(sample, nrow(x))))
  x <- x[keep, , drop = FALSE]
  y <- y[keep, , drop = FALSE]
  n <- nrow(x)
  dx <- as.matrix(dist(x)); diag(dx) <- Inf
  dy <- as.matrix(dist(y)); diag(dy) <- Inf
  pen <- 0
  for (i in seq_len(n)) {
    r <- integer(n)
    r[order(dx[i, ])] <- seq_len(n)
    pen <- pen + sum(pmax(r[order(dy[i, ])[seq_len(k)]] - k, 0))
  }
  1 - 2 / (n * k * (2 * n - 3 * k - 1)) * pen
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
  "mixture 20000 x 50" = function() mixture(20000, 50),
  "Fashion-MNIST 70000 x 784" = fashion_mnist,
  "mixture 100000 x 50" = function() mixture(100000, 50, seed = 2)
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
                             quorvex_tw = round(trustworthiness(d$x, a$y), 4),
                             uwot_tw = round(trustworthiness(d$x, b$y), 4))
  print(rows[[name]], row.names = FALSE)
}
print(do.call(rbind, rows), row.names = FALSE)

# Parallel Adam from 1 thread to all, on a precomputed graph (only the
# optimiser and the graph steps differ), each in a fresh R process.
d <- mixture(20000, 50)
knn <- local({
  nn <- rs_approx_nearest_neighbours(d$x, k + 1L, "exhaustive", list(dist_metric = "euclidean"), 42L, 0L)
  idx <- matrix(nn$indices, ncol = nn$k, byrow = TRUE)[, -1] + 1L
  dst <- matrix(nn$dist, ncol = nn$k, byrow = TRUE)[, -1]
  list(k = k, indices = as.integer(t(idx)), dist = sqrt(as.numeric(t(dst))))
})
script <- tempfile(fileext = ".R")
saveRDS(list(x = d$x, knn = knn), data_file <- tempfile(fileext = ".rds"))
writeLines(c("suppressPackageStartupMessages(library(quorvex))",
             sprintf("d <- readRDS('%s')", data_file),
             "t <- system.time(rs_umap_from_knn(d$x, d$knn, 2L, 0.1, 1, 15L, list(init = 'random'), 42L, NULL, 0L))",
             "cat(t[['elapsed']], '\\n')"), script)
time_with <- function(threads) {
  out <- system2("Rscript", script, stdout = TRUE,
                 env = c(sprintf("QUORVEX_NUM_THREADS=%d", threads), sprintf("R_LIBS=%s", Sys.getenv("R_LIBS"))))
  as.numeric(tail(out, 1))
}
t1 <- time_with(1)
tn <- time_with(cores)
cat(sprintf("parallel Adam on 20000 x 50 (from kNN, random start): 1 thread %.2f s, %d threads %.2f s, speed-up %.2f\n",
            t1, cores, tn, t1 / tn))
