# Statistics core of quorvex against R's own functions on the same data:
# Sheather-Jones bandwidth (bw.SJ), Gaussian kernel regression (ksmooth),
# LOWESS (lowess, delta = 0) and CSR -> CSC transposition (Eigen's
# row-major to column-major conversion in the driver, and Matrix's).
# Each line: task, size, quorvex seconds, peer seconds, ratio, and the largest
# relative difference between the two results as the quality figure.
#
#   cmake -S . -B build && cmake --build build -j4   # once
#   Rscript bench/stats_core.R [scale]               # scale 1 = the full sizes
#   QUORVEX_NUM_THREADS=8 Rscript bench/stats_core.R  # threads of the transposition
#
# quorvex runs through a small C++ driver (bench/stats_core.cpp) linked
# against the core library of the CMake build, since no R routine calls the
# statistics library.
source("bench/common.R")
args <- commandArgs(trailingOnly = TRUE)
scale <- if (length(args)) as.numeric(args[1]) else 1
dir <- tempfile("stats_core_")
dir.create(dir)
driver <- compile_driver("stats_core", dir, "-DEIGEN_DONT_PARALLELIZE", c("-ltbb", "-lfftw3", "-lfftw3f"))

run <- function(task) as.numeric(strsplit(system2(driver, c(task, dir), stdout = TRUE), " ")[[1]])
# largest difference relative to the scale of the peer's result
rel <- function(a, b) max(abs(a - b), na.rm = TRUE) / max(abs(b), na.rm = TRUE)
line <- function(task, n, tq, tp, q) {
  cat(sprintf("%-14s n=%-9d quorvex %.3fs  peer %.3fs  ratio %.3f  max rel diff %.2e\n", task, n, tq, tp, tq / tp, q))
}

set.seed(1)
n <- as.integer(1e6 * scale)
x <- rnorm(n)
write_doubles(file.path(dir, "x.bin"), x)
tp <- system.time(r <- bw.SJ(x))[["elapsed"]]
tq <- run("sj")
line("bw.SJ", n, tq, tp, rel(read_doubles(file.path(dir, "out.bin")), r))

ev <- runif(as.integer(1e5 * scale), -3, 3)
y <- sin(x) + rnorm(n, sd = 0.2)
write_doubles(file.path(dir, "y.bin"), y)
write_doubles(file.path(dir, "ev.bin"), ev)
tp <- system.time(r <- ksmooth(x, y, "normal", 0.5, x.points = ev))[["elapsed"]]
tq <- run("ksmooth")
line("ksmooth", n, tq, tp, rel(read_doubles(file.path(dir, "out.bin")), r$y))

nl <- as.integer(1e5 * scale)
xl <- runif(nl)
yl <- sin(6 * xl) + rnorm(nl, sd = 0.2)
write_doubles(file.path(dir, "x.bin"), xl)
write_doubles(file.path(dir, "y.bin"), yl)
tp <- system.time(r <- lowess(xl, yl, f = 0.01, iter = 3, delta = 0))[["elapsed"]]
tq <- run("lowess")
line("lowess", nl, tq, tp, rel(read_doubles(file.path(dir, "out.bin"))[order(xl)], r$y))

if (requireNamespace("Matrix", quietly = TRUE)) {
  nnz <- as.integer(1e8 * scale)
  # dimensions as doubles: their product overflows R integers at full size
  rows <- max(1000, floor(nnz / 100)); cols <- 20000
  m <- Matrix::rsparsematrix(rows, cols, nnz = nnz, repr = "R")
  con <- file(file.path(dir, "csr.bin"), "wb")
  for (v in c(rows, cols, length(m@x))) writeBin(as.integer(c(v, 0L)), con, size = 4)
  writeBin(m@p, con, size = 4); writeBin(m@j, con, size = 4); writeBin(m@x, con)
  close(con)
  tp <- system.time(mc <- as(m, "CsparseMatrix"))[["elapsed"]]
  tq <- run("csc")
  line("csr2csc/Eigen", length(m@x), tq[1], tq[2], tq[3])
  tq <- tq[1]
  o <- read_doubles(file.path(dir, "out.bin"))
  k <- length(mc@p)
  same <- all(o[seq_len(k)] == mc@p) && all(o[k + seq_along(mc@i)] == mc@i) &&
    all(o[k + length(mc@i) + seq_along(mc@x)] == mc@x)
  line("csr2csc/Matrix", length(m@x), tq, tp, if (same) 0 else 1)
}
unlink(dir, recursive = TRUE)
