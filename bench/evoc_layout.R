# EVoC's layout stages (label-propagation start plus 50 epochs of the node
# embedding in 16 dimensions) against uwot's optimisation on the same exact
# 15-NN lists of rs_data_clusters(n, 32, 20): wall time at 1, 2 and all
# threads, and peak memory (VmHWM). quorvex's side runs through a small C++
# driver (bench/evoc_layout.cpp) linked against the core library of the
# CMake build (build/). uwot's optimisation time is its 50-epoch run minus
# its 0-epoch run (set-up), with equal n_threads and n_sgd_threads.
#
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j4
#   R_LIBS=$PWD/.Rlib Rscript bench/evoc_layout.R
#
# Environment: BENCH_N (points, default 200000; the issue's sizes are 2e5
# and 1e6), BENCH_DIR (scratch directory).
suppressPackageStartupMessages(library(quorvex))
source("bench/common.R")

n <- as.integer(Sys.getenv("BENCH_N", "200000"))
dir <- Sys.getenv("BENCH_DIR", tempfile("evoc_layout"))
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
all_threads <- parallel::detectCores()

d <- rs_data_clusters(n, 32L, 20L, 1L)
knn <- exact_knn(d$data, 15L)
idx <- knn$idx - 1L  # 0-based, point-major
dst <- knn$dist
con <- file(file.path(dir, "knn.bin"), "wb")
writeBin(c(n, 15L), con, size = 4)
writeBin(as.integer(t(idx)), con, size = 4)
writeBin(as.double(t(dst)), con)
close(con)

driver <- compile_driver("evoc_layout", dir, "-fopenmp", "-ltbb")

run_driver <- function(threads) {
  out <- system2(driver, dir, stdout = TRUE, env = c(sprintf("QUORVEX_NUM_THREADS=%d", threads),
                                                      "OMP_WAIT_POLICY=passive"))
  as.numeric(strsplit(tail(out, 1), ",")[[1]])
}

# uwot in its own process: the self column first, as uwot expects.
nn_uwot <- list(idx = cbind(seq_len(n), idx + 1L), dist = cbind(0, dst))
run_uwot <- function(threads, epochs) {
  r <- run_child(nn_uwot, sprintf(paste("uwot::umap(X = NULL, nn_method = x, n_components = 16, n_epochs = %d,",
                                        "init = 'random', n_threads = %d, n_sgd_threads = %d)"), epochs, threads,
                                  threads), pkg = "uwot")
  c(r$t, r$peak / 1024)
}

cat(sprintf("# load average: %s\n", paste(readLines("/proc/loadavg"), collapse = " ")))
ours_by_threads <- list()
for (th in unique(c(1L, 2L, all_threads))) {
  q <- run_driver(th)
  ours_by_threads[[as.character(th)]] <- q
  cat(sprintf("quorvex,evoc_layout,%d,16,%d,%.3f,graph=%.3f;init=%.3f;embed=%.3f,peak_mb=%.0f\n",
              n, th, q[2] + q[3], q[1], q[2], q[3], q[4]))
  u50 <- run_uwot(th, 50L)
  u0 <- run_uwot(th, 0L)
  cat(sprintf("uwot,umap_optimise,%d,16,%d,%.3f,setup=%.3f,peak_mb=%.0f\n", n, th, u50[1] - u0[1], u0[1], u50[2]))
  cat(sprintf("ratio,evoc_layout,uwot,threads=%d,time=%.3f\n", th, (q[2] + q[3]) / (u50[1] - u0[1])))
}
one <- ours_by_threads[["1"]]
top <- ours_by_threads[[as.character(all_threads)]]
cat(sprintf("speedup,evoc_layout,1_to_%d_threads,%.2f\n", all_threads, (one[2] + one[3]) / (top[2] + top[3])))
