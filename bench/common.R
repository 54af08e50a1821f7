# Helpers shared by the benchmark scripts; each script sources this file
# first: source("bench/common.R") (scripts run from the checkout's root).
#
# Data
#   mixture(n, d, centres = 20, sd = 3, seed = 1, labels = "after",
#           with_labels = FALSE)
#       Gaussian mixture: `centres` centres drawn N(0, sd^2), unit noise.
#       labels: "after" draws the centres, then each row's centre;
#       "before" draws the rows' centres first; "cycle" assigns centres
#       1, 2, ..., centres, 1, ... in turn (no draw). with_labels = TRUE
#       returns list(x = , labels = ).
#   read_idx(path)
#       An IDX file (gzip): an integer vector (1-d) or a matrix, one row per
#       item.
#   fashion_mnist(n = Inf, files = c("train", "t10k"), scale = 1)
#       The first n images of Fashion-MNIST (the training set, then the test
#       set) as a double matrix divided by `scale`; NULL when the data set is
#       not installed (bench/setup installs it).
#   pca_reduce(x, n_pc = 50, method = "irlba")
#       Scores of the first n_pc principal components (centred): "irlba"
#       (irlba::prcomp_irlba) or "prcomp" (stats::prcomp); NULL when x is
#       NULL or irlba is asked for and missing.
#
# C++ drivers (bench/*.cpp, their binary layouts in bench/bench_io.h)
#   compile_driver(name, dir, flags = character(), libs = character(),
#                  root = ".", out = file.path(dir, name))
#       Compiles bench/<name>.cpp against the headers and the CMake build
#       (build/libquorvex_core.a) of the checkout at `root` into `out` and
#       returns that path; stops on failure.
#   write_doubles(path, v), read_doubles(path)
#       int64 count n, then n f64 values.
#
# Timing and child processes
#   timed(expr, capture = FALSE)
#       list(value = , seconds = ) of evaluating expr; with capture = TRUE also
#       lines = the standard output it printed.
#   duration_seconds(text)
#       "12.3ms" (units ns, µs, us, ms, s, m) in seconds; NA when unknown.
#   stage_seconds(lines, prefix)
#       The duration that follows `prefix` in the first line holding it
#       ("Optimisation done in: 1.2s."), in seconds; NA when absent.
#   run_child(x, call, pkg = "quorvex", env = character(), setup = character())
#       Evaluates `call` (text; the data is `x`) in a fresh Rscript with the
#       library of this session; returns list(e = value, t = seconds,
#       before = VmRSS before the call, peak = VmHWM, both in kB, lines =
#       output lines). A failed child gives e = NULL, t and peak NA.
#   load_line(threads)
#       "threads=<n>; <load average>" for the head of a table.
#   load_average()
#       The 1, 5 and 15 minute load averages as "0.12 0.34 0.56".
#
# Quality
#   recall(got, ref)
#       Mean share of each row of the index matrix `ref` found in the same
#       row of `got`.
#   exact_knn(x, k)
#       Exact Euclidean neighbours by quorvex's exhaustive index: list(idx =
#       1-based n x k, dist = n x k).
#   knn_preservation(x, y, k = 10, rows = NULL, sample = NULL, seed = 3)
#       Share of each row's k nearest neighbours in x (the row itself left
#       out) that are also among its k nearest in y, averaged over `rows`
#       (all rows when NULL; with `sample`, that many rows drawn with `seed`).
#   trustworthiness(x, y, k = 15, sample = NULL, seed = 3)
#       Trustworthiness of the embedding y of x; with `sample`, on that many
#       rows drawn with `seed`.
#   spearman(a, b)
#       |Spearman correlation| of two vectors; NA when a is NULL.

mixture <- function(n, d, centres = 20, sd = 3, seed = 1, labels = c("after", "before", "cycle"),
                    with_labels = FALSE) {
  labels <- match.arg(labels)
  set.seed(seed)
  if (labels == "before") lab <- sample.int(centres, n, replace = TRUE)
  mu <- matrix(rnorm(centres * d, sd = sd), centres, d)
  if (labels == "after") lab <- sample.int(centres, n, replace = TRUE)
  if (labels == "cycle") lab <- rep(seq_len(centres), length.out = n)
  x <- mu[lab, , drop = FALSE] + matrix(rnorm(n * d), n, d)
  if (with_labels) list(x = x, labels = lab) else x
}

read_idx <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  magic <- readBin(con, "integer", n = 1, size = 4, endian = "big")
  dims <- readBin(con, "integer", n = magic %% 256, size = 4, endian = "big")
  v <- readBin(con, "integer", n = prod(dims), size = 1, signed = FALSE)
  if (length(dims) == 1) v else matrix(v, nrow = dims[1], byrow = TRUE)
}

fashion_mnist <- function(n = Inf, files = c("train", "t10k"), scale = 1) {
  paths <- file.path("/usr/share/datasets/fashion-mnist", paste0(files, "-images-idx3-ubyte.gz"))
  if (n == 0 || !all(file.exists(paths))) return(NULL)
  x <- do.call(rbind, lapply(paths, read_idx))
  storage.mode(x) <- "double"
  x[seq_len(min(n, nrow(x))), , drop = FALSE] / scale
}

pca_reduce <- function(x, n_pc = 50, method = c("irlba", "prcomp")) {
  method <- match.arg(method)
  if (is.null(x)) return(NULL)
  if (method == "prcomp") return(stats::prcomp(x, rank. = n_pc)$x)
  if (!requireNamespace("irlba", quietly = TRUE)) return(NULL)
  irlba::prcomp_irlba(x, n = n_pc, center = TRUE, scale. = FALSE)$x
}

compile_driver <- function(name, dir, flags = character(), libs = character(), root = ".",
                           out = file.path(dir, name)) {
  status <- system2("g++", c("-O2", "-DNDEBUG", "-std=c++17", paste0("-I", file.path(root, "src")), "-isystem",
                             system.file("include", package = "RcppEigen"), flags, file.path("bench", paste0(name, ".cpp")),
                             file.path(root, "build", "libquorvex_core.a"), libs, "-o", out))
  if (status != 0) stop("could not compile bench/", name, ".cpp against ", root)
  out
}

write_doubles <- function(path, v) {
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(as.integer(c(length(v), 0L)), con, size = 4)  # int64 length, little endian
  writeBin(as.double(v), con)
}

read_doubles <- function(path) {
  con <- file(path, "rb")
  on.exit(close(con))
  n <- readBin(con, "integer", 2, size = 4)[1]
  readBin(con, "double", n)
}

timed <- function(expr, capture = FALSE) {
  value <- NULL
  lines <- character()
  t0 <- proc.time()[["elapsed"]]
  if (capture) lines <- utils::capture.output(value <- force(expr)) else value <- force(expr)
  out <- list(value = value, seconds = proc.time()[["elapsed"]] - t0)
  if (capture) out$lines <- lines
  out
}

duration_seconds <- function(text) {
  num <- as.numeric(sub("^([0-9.]+).*", "\\1", text))
  unit <- sub("^[0-9.]+ *([^0-9.]+?)\\.?$", "\\1", text, perl = TRUE)
  scale <- c(ns = 1e-9, "\u00b5s" = 1e-6, us = 1e-6, ms = 1e-3, s = 1, m = 60)[unit]
  unname(num * scale)
}

stage_seconds <- function(lines, prefix) {
  l <- grep(prefix, lines, fixed = TRUE, value = TRUE)
  if (length(l) == 0) return(NA_real_)
  duration_seconds(sub(paste0(".*", prefix, " *"), "", l[1]))
}

run_child <- function(x, call, pkg = "quorvex", env = character(), setup = character()) {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  saveRDS(x, file.path(dir, "x.rds"))
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf("suppressPackageStartupMessages(library(%s))", pkg),
    "kb <- function(key) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep(key, readLines('/proc/self/status'), value = TRUE)))",
    sprintf("x <- readRDS('%s')", file.path(dir, "x.rds")),
    setup,
    "invisible(gc()); before <- kb('^VmRSS')",
    sprintf("t <- system.time(e <- %s)[['elapsed']]", call),
    sprintf("saveRDS(list(e = e, t = t, before = before, peak = kb('^VmHWM')), '%s')", file.path(dir, "out.rds"))),
    script)
  libs <- paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))
  lines <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE,
                                    env = c(libs, env)))
  out <- file.path(dir, "out.rds")
  res <- if (file.exists(out)) readRDS(out) else list(e = NULL, t = NA_real_, before = NA_real_, peak = NA_real_)
  res$lines <- lines
  res
}

load_line <- function(threads) sprintf("threads=%s; %s", threads, paste(readLines("/proc/loadavg"), collapse = ""))
load_average <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

recall <- function(got, ref) {
  mean(vapply(seq_len(nrow(ref)), function(i) length(intersect(got[i, ], ref[i, ])), numeric(1))) / ncol(ref)
}

exact_knn <- function(x, k) {
  knn <- quorvex::rs_approx_nearest_neighbours(x, k, "exhaustive", list(dist_metric = "euclidean"), 1L, 0L)
  list(idx = matrix(knn$indices + 1L, ncol = k, byrow = TRUE), dist = matrix(knn$dist, ncol = k, byrow = TRUE))
}

knn_preservation <- function(x, y, k = 10, rows = NULL, sample = NULL, seed = 3) {
  if (!is.null(sample)) {
    set.seed(seed)
    rows <- sort(sample.int(nrow(x), min(sample, nrow(x))))
  }
  if (is.null(rows)) rows <- seq_len(nrow(x))
  nn <- function(m) {
    sq <- rowSums(m^2)
    d <- outer(sq[rows], sq, "+") - 2 * m[rows, , drop = FALSE] %*% t(m)
    d[cbind(seq_along(rows), rows)] <- Inf
    t(apply(d, 1, function(r) order(r)[seq_len(k)]))
  }
  recall(nn(y), nn(x))
}

trustworthiness <- function(x, y, k = 15, sample = NULL, seed = 3) {
  if (!is.null(sample)) {
    set.seed(seed)
    keep <- sort(sample.int(nrow(x), min(sample, nrow(x))))
    x <- x[keep, , drop = FALSE]
    y <- y[keep, , drop = FALSE]
  }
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

spearman <- function(a, b) if (is.null(a)) NA_real_ else abs(stats::cor(a, b, method = "spearman"))
