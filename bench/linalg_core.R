# Numeric core against its peers, one process per task so that peak memory
# (VmHWM, which includes the loaded data) is comparable:
#  - Lanczos, 3 smallest eigenpairs of the normalised Laplacian of a
#    100000-point 15-NN graph, against RSpectra::eigs_sym(which = "SA");
#  - randomised SVD of a 100000 x 50 matrix, k = 2, against irlba::irlba;
#  - P %*% P for the row-stochastic operator of the same graph, against
#    Eigen's sparse product and Matrix's;
#  - the spectral start's eigensolver set-up on curve-like graphs (path,
#    spiral, trajectory) against RSpectra, and the start time of rs_umap
#    against uwot's (see the last two sections).
# quorvex's side runs through a small C++ driver (bench/linalg_core.cpp)
# linked against the core library of the CMake build (build/), since no R
# routine exposes these kernels.
#
#   cmake -S . -B build && cmake --build build -j4   # once
#   Rscript bench/linalg_core.R
#
# Environment: BENCH_N (points, default 100000), BENCH_DIR (scratch
# directory, default a temporary one).
suppressPackageStartupMessages({
  library(Matrix)
  library(RANN)
})
source("bench/common.R")

n <- as.integer(Sys.getenv("BENCH_N", "100000"))
dir <- Sys.getenv("BENCH_DIR", tempfile("linalg_bench"))
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
threads <- parallel::detectCores()

# Data: a 10-d Gaussian mixture, its symmetrised 15-NN graph (weights 1),
# and a 100000 x 50 matrix of rank 5 plus noise.
x <- mixture(n, 10, centres = 20, sd = 1.5, seed = 1)  # overlapping: one connected graph
nn <- RANN::nn2(x, k = 16)$nn.idx[, -1]
a <- sparseMatrix(i = rep(seq_len(n), 15), j = as.vector(nn), x = 1, dims = c(n, n))
w <- a + t(a)
w@x[] <- 1
w <- as(w, "TsparseMatrix")
con <- file(file.path(dir, "graph.bin"), "wb")
writeBin(c(n, length(w@x)), con, size = 4)
writeBin(as.integer(w@i), con, size = 4)
writeBin(as.integer(w@j), con, size = 4)
writeBin(as.double(w@x), con)
close(con)
set.seed(2)
dense <- matrix(rnorm(n * 5), n) %*% matrix(rnorm(5 * 50), 5) + 0.1 * matrix(rnorm(n * 50), n)
con <- file(file.path(dir, "dense.bin"), "wb")
writeBin(c(nrow(dense), ncol(dense)), con, size = 4)
writeBin(as.vector(dense), con)
close(con)
rm(x, nn, a, w, dense)

driver <- compile_driver("linalg_core", dir, libs = "-ltbb")

# quorvex's side with all threads, or with one (QUORVEX_NUM_THREADS=1).
run_driver <- function(task, one_thread = FALSE) {
  env <- if (one_thread) "QUORVEX_NUM_THREADS=1" else character()
  out <- system2(driver, c(task, dir), stdout = TRUE, env = env)
  as.numeric(strsplit(out, ",")[[1]])
}

# One peer task in its own R process; prints "seconds,peak_mb,quality...".
run_r <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(Matrix))",
    sprintf("dir <- '%s'", dir),
    "con <- file(file.path(dir, 'graph.bin'), 'rb'); h <- readBin(con, 'integer', 2, size = 4)",
    "ri <- readBin(con, 'integer', h[2], size = 4); ci <- readBin(con, 'integer', h[2], size = 4)",
    "wx <- readBin(con, 'double', h[2]); close(con)",
    "w <- sparseMatrix(i = ri + 1L, j = ci + 1L, x = wx, dims = c(h[1], h[1]))",
    "d <- rowSums(w)",
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
    code), script)
  out <- system2("Rscript", script, stdout = TRUE)
  as.numeric(strsplit(tail(out, 1), ",")[[1]])
}

report <- function(tool, task, dim, r, quality, th = threads) {
  cat(sprintf("%s,%s,%d,%d,%d,%.3f,%s,peak_mb=%.0f\n", tool, task, n, dim, th, r[1], quality, r[2]))
}
ratio <- function(task, ours, peer, peer_name, label = "") {
  cat(sprintf("ratio,%s%s,%s,time=%.3f,memory=%.3f\n", task, label, peer_name, ours[1] / peer[1], ours[2] / peer[2]))
}

# Lanczos against RSpectra.
q_l <- run_driver("lanczos")
report("quorvex", "lanczos_smallest3", n, q_l, sprintf("residual=%.2g;values=%.5g/%.5g/%.5g", q_l[3], q_l[4], q_l[5], q_l[6]))
q_l1 <- run_driver("lanczos", TRUE)
report("quorvex", "lanczos_smallest3", n, q_l1, sprintf("residual=%.2g", q_l1[3]), 1)
r_l <- run_r(c(
  "ds <- 1 / sqrt(d); l <- as(-(Diagonal(x = ds) %*% w %*% Diagonal(x = ds)), 'CsparseMatrix')",
  "diag(l) <- 1",
  "t0 <- Sys.time(); e <- RSpectra::eigs_sym(l, 3, which = 'SA'); t1 <- Sys.time()",
  "res <- max(sqrt(colSums((l %*% e$vectors - e$vectors %*% diag(e$values))^2)))",
  "v <- sort(e$values)",
  "cat(sprintf('%.4f,%.1f,%.3g,%.6g,%.6g,%.6g\\n', as.numeric(t1 - t0, units = 'secs'), hwm(), res, v[1], v[2], v[3]))"))
report("RSpectra", "lanczos_smallest3", n, r_l, sprintf("residual=%.2g;values=%.5g/%.5g/%.5g", r_l[3], r_l[4], r_l[5], r_l[6]))
ratio("lanczos_smallest3", q_l, r_l, "RSpectra")
ratio("lanczos_smallest3", q_l1, r_l, "RSpectra", "(quorvex 1 thread)")

# Randomised SVD against irlba.
q_s <- run_driver("rsvd")
report("quorvex", "rsvd_k2", 50, q_s, sprintf("sv=%.6g/%.6g", q_s[3], q_s[4]))
q_s1 <- run_driver("rsvd", TRUE)
report("quorvex", "rsvd_k2", 50, q_s1, sprintf("sv=%.6g/%.6g", q_s1[3], q_s1[4]), 1)
r_s <- run_r(c(
  "con <- file(file.path(dir, 'dense.bin'), 'rb'); h <- readBin(con, 'integer', 2, size = 4)",
  "m <- matrix(readBin(con, 'double', h[1] * h[2]), h[1]); close(con)",
  "t0 <- Sys.time(); s <- irlba::irlba(m, nv = 2); t1 <- Sys.time()",
  "cat(sprintf('%.4f,%.1f,%.6f,%.6f\\n', as.numeric(t1 - t0, units = 'secs'), hwm(), s$d[1], s$d[2]))"))
report("irlba", "rsvd_k2", 50, r_s, sprintf("sv=%.6g/%.6g", r_s[3], r_s[4]))
ratio("rsvd_k2", q_s, r_s, "irlba")
ratio("rsvd_k2", q_s1, r_s, "irlba", "(quorvex 1 thread)")

# Sparse product P %*% P.
q_m <- run_driver("matmul")
report("quorvex", "sparse_matmul_PP", n, q_m, sprintf("nnz=%.0f", q_m[3]))
q_m1 <- run_driver("matmul", TRUE)
report("quorvex", "sparse_matmul_PP", n, q_m1, sprintf("nnz=%.0f", q_m1[3]), 1)
e_m <- run_driver("eigen_matmul")
report("Eigen", "sparse_matmul_PP", n, e_m, sprintf("nnz=%.0f", e_m[3]), 1)
r_m <- run_r(c(
  "p <- Diagonal(x = 1 / d) %*% w; p <- as(p, 'dgCMatrix')",
  "t0 <- Sys.time(); pp <- p %*% p; t1 <- Sys.time()",
  "cat(sprintf('%.4f,%.1f,%.0f\\n', as.numeric(t1 - t0, units = 'secs'), hwm(), length(pp@x)))"))
report("Matrix", "sparse_matmul_PP", n, r_m, sprintf("nnz=%.0f", r_m[3]))
ratio("sparse_matmul_PP", q_m, e_m, "Eigen")
ratio("sparse_matmul_PP", q_m, r_m, "Matrix")
ratio("sparse_matmul_PP", q_m1, e_m, "Eigen", "(quorvex 1 thread)")
ratio("sparse_matmul_PP", q_m1, r_m, "Matrix", "(quorvex 1 thread)")

# Curve-like graphs, where the smallest eigenvalues lie close together
# ((pi j / n)^2 apart on a path): the path graph and the symmetrised 10-NN
# graph of a noisy 3-D spiral (t cos t, t sin t, t in [0, 3 pi]) at
# BENCH_CURVE_SIZES points (default 3000, 30000, 100000), and the 10-NN graph
# of a six-branch trajectory (rs_data_trajectory, "bifurcation", 10-D) at the
# largest size. quorvex's spectral-start set-up (3 smallest pairs of
# -D^-1/2 W D^-1/2; road 0 first pass, 1 shift-and-invert, 2 restarts)
# against RSpectra::eigs_sym(L, 3, which = "SA") at its default tolerance
# (NA: RSpectra warned that it did not converge). Values are those of L.
# The restarted iteration alone (20000-product budget) runs at the smallest
# size only. Needs quorvex installed (R_LIBS) for the trajectory.
curve_sizes <- as.integer(strsplit(Sys.getenv("BENCH_CURVE_SIZES", "3000,30000,100000"), ",")[[1]])
write_graph <- function(w, sub) {
  d <- file.path(dir, sub)
  dir.create(d, showWarnings = FALSE)
  w <- as(w, "TsparseMatrix")
  con <- file(file.path(d, "graph.bin"), "wb")
  writeBin(c(nrow(w), length(w@x)), con, size = 4)
  writeBin(as.integer(w@i), con, size = 4)
  writeBin(as.integer(w@j), con, size = 4)
  writeBin(as.double(w@x), con)
  close(con)
  d
}
knn_graph <- function(x, k) {
  nn <- RANN::nn2(x, k = k + 1)$nn.idx[, -1]
  a <- sparseMatrix(i = rep(seq_len(nrow(x)), k), j = as.vector(nn), x = 1, dims = c(nrow(x), nrow(x)))
  w <- a + t(a)
  w@x[] <- 1
  w
}
spiral_points <- function(m, seed = 3) {
  set.seed(seed)
  tt <- sort(runif(m, 0, 3 * pi))
  cbind(tt * cos(tt), tt * sin(tt), rnorm(m, sd = 0.05))
}
rspectra_code <- c(
  "ds <- 1 / sqrt(d); l <- as(-(Diagonal(x = ds) %*% w %*% Diagonal(x = ds)), 'CsparseMatrix')",
  "diag(l) <- 1",
  "t0 <- Sys.time(); e <- tryCatch(RSpectra::eigs_sym(l, 3, which = 'SA'), warning = function(w) list(values = rep(NA, 3), vectors = matrix(0, nrow(l), 3), nops = NA)); t1 <- Sys.time()",
  "res <- max(sqrt(colSums((l %*% e$vectors - e$vectors %*% diag(e$values))^2)))",
  "v <- sort(e$values)",
  "cat(sprintf('%.4f,%.1f,%.3g,%.0f,%.8g,%.8g,%.8g\\n', as.numeric(t1 - t0, units = 'secs'), hwm(), res, e$nops, v[1], v[2], v[3]))")
curve_graphs <- list()
for (m in curve_sizes) {
  curve_graphs[[paste0("path_", m)]] <- function(m) sparseMatrix(i = c(1:(m - 1), 2:m), j = c(2:m, 1:(m - 1)), x = 1, dims = c(m, m))
  curve_graphs[[paste0("spiral_", m)]] <- function(m) knn_graph(spiral_points(m), 10)
}
big <- max(curve_sizes)
curve_graphs[[paste0("trajectory_", big)]] <- function(m) {
  tr <- quorvex::rs_data_trajectory(as.integer(m), 10L, "bifurcation", NULL, 0.1, 1L)
  knn_graph(tr$data, 10)
}
for (name in names(curve_graphs)) {
  m <- as.integer(sub(".*_", "", name))
  gdir <- write_graph(curve_graphs[[name]](m), name)
  n <- m  # the size column of the lines below
  q <- as.numeric(strsplit(system2(driver, c("spectral", gdir), stdout = TRUE), ",")[[1]])
  report("quorvex", paste0("spectral_start_", sub("_.*", "", name)), 0L, q,
         sprintf("residual=%.2g;products=%.0f;converged=%.0f;road=%.0f;factor_per_row=%.1f;values=%.4g/%.4g/%.4g",
                 q[3], q[4], q[5], q[6], q[7] / m, q[8], q[9], q[10]))
  if (m == min(curve_sizes)) {
    o <- as.numeric(strsplit(system2(driver, c("restarted", gdir), stdout = TRUE), ",")[[1]])
    report("quorvex", paste0("restarted_only_", sub("_.*", "", name)), 0L, o,
           sprintf("residual=%.2g;products=%.0f;converged=%.0f", o[3], o[4], o[5]))
  }
  old_dir <- dir
  dir <- gdir
  r <- run_r(rspectra_code)
  dir <- old_dir
  report("RSpectra", paste0("spectral_start_", sub("_.*", "", name)), 0L, r,
         sprintf("residual=%.2g;products=%.0f;values=%.4g/%.4g/%.4g", r[3], r[4], r[5], r[6], r[7]))
  ratio(paste0("spectral_start_", name), q, r, "RSpectra")
}

# Start time of a default rs_umap (k = 15, the package's own neighbours fed
# to both sides) against uwot::umap(n_epochs = 0, init = "spectral"): whole
# calls with no epochs (graph + start), each in its own process, and the
# start's share of a default full rs_umap run ("Initialised embedding in"
# against the whole call). Data: the 30000-point spiral, the trajectory and a
# mixture of 100 separated 50-D clusters at the largest size.
run_child <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(quorvex))",
               sprintf("load('%s')", file.path(dir, "umap_input.RData")), code), script)
  system2("Rscript", script, stdout = TRUE)
}
parse_secs <- function(line) {
  v <- as.numeric(sub("^.*: ([0-9.]+)(ns|µs|ms|s)\\.$", "\\1", line))
  u <- sub("^.*[0-9.]+(ns|µs|ms|s)\\.$", "\\1", line)
  v * c(ns = 1e-9, "µs" = 1e-6, ms = 1e-3, s = 1)[[u]]
}
umap_sets <- list(
  spiral = function() spiral_points(30000),
  trajectory = function() quorvex::rs_data_trajectory(as.integer(big), 10L, "bifurcation", NULL, 0.1, 1L)$data,
  mixture = function() {
    set.seed(7)
    centres <- matrix(rnorm(100 * 50, sd = 20), 100)
    centres[rep(1:100, length.out = big), ] + matrix(rnorm(big * 50), big)
  })
for (set in names(umap_sets)) {
  x <- umap_sets[[set]]()
  nn <- quorvex::rs_approx_nearest_neighbours(x, 16L, "kmknn", list(dist_metric = "euclidean"), 1L, 0L)
  idx <- matrix(nn$indices, ncol = 16, byrow = TRUE) + 1L
  dst <- matrix(nn$dist, ncol = 16, byrow = TRUE)
  self_first <- cbind(seq_len(nrow(x)), idx[, 1:15])
  knn <- list(k = 15L, indices = as.vector(t(idx[, 1:15])), dist = as.vector(t(dst[, 1:15])))
  uw_nn <- list(idx = self_first, dist = cbind(0, dst[, 1:15]))
  save(x, knn, uw_nn, file = file.path(dir, "umap_input.RData"))
  q_start <- run_child(c("t0 <- Sys.time()",
    "y <- rs_umap_from_knn(x, knn, 2L, 0.1, 1, 15L, list(n_epochs = 0L), 42L, NULL, 1L)",
    "cat(sprintf('total %.4f\\n', as.numeric(Sys.time() - t0, units = 'secs')))"))
  q_full <- run_child(c("t0 <- Sys.time()",
    "y <- rs_umap_from_knn(x, knn, 2L, 0.1, 1, 15L, list(), 42L, NULL, 1L)",
    "cat(sprintf('total %.4f\\n', as.numeric(Sys.time() - t0, units = 'secs')))"))
  u_start <- run_child(c("t0 <- Sys.time()",
    "y <- uwot::umap(x, nn_method = uw_nn, n_epochs = 0, init = 'spectral', n_threads = parallel::detectCores())",
    "cat(sprintf('total %.4f\\n', as.numeric(Sys.time() - t0, units = 'secs')))"))
  total <- function(out) as.numeric(sub("total ", "", grep("^total ", out, value = TRUE)))
  init_line <- function(out) parse_secs(grep("^Initialised embedding in: ", out, value = TRUE))
  fell_back <- any(grepl("did not converge", c(q_start, q_full)))
  cat(sprintf("umap_start,%s,%d,quorvex_no_epochs=%.2f,quorvex_init=%.2f,uwot_no_epochs=%.2f,ratio=%.2f,start_share_of_full_run=%.3f,full_run=%.1f,fallback=%s\n",
              set, nrow(x), total(q_start), init_line(q_start), total(u_start), total(q_start) / total(u_start),
              init_line(q_full) / total(q_full), total(q_full), fell_back))
}
