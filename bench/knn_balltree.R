# Ball tree, all-points k = 15, euclidean, f32: 100000 x 8 and 100000 x 16
# mixtures, bt_budget 0.1 and 1 (exact), ours on one thread and on all,
# against scikit-learn's BallTree (leaf_size 64, exact, one thread; through
# bench/knn_balltree_sklearn.py on data written to /tmp) and RANN's kd-tree
# (exact): time and recall against our exhaustive index.
#   R_LIBS=$PWD/.Rlib Rscript bench/knn_balltree.R [n]
# Threads are set per child run through QUORVEX_NUM_THREADS.
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[[1]]) else 100000L
k <- 15L
here <- dirname(normalizePath(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "common.R"))
cat(sprintf("# load average at start: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
cat("tool,task,n,dim,threads,seconds,quality\n")

# one child R process per timed run, so the thread count takes effect
timed_child <- function(threads, expr) {
  r <- run_child(x, expr, env = paste0("QUORVEX_NUM_THREADS=", threads))
  list(t = r$t, idx = matrix(r$e$indices, ncol = 15L, byrow = TRUE) + 1L)
}

all_threads <- parallel::detectCores()
for (dim in c(8L, 16L)) {
  x <- quorvex::rs_data_clusters(n, dim, 10L, 1L)$data
  truth <- timed_child(all_threads, "rs_approx_nearest_neighbours(x, 15L, 'exhaustive', list(dist_metric = 'euclidean'), 1L, 0L)")$idx
  for (budget in c(0.1, 1)) for (threads in unique(c(1L, all_threads))) {
    r <- timed_child(threads, sprintf("rs_approx_nearest_neighbours(x, 15L, 'balltree', list(dist_metric = 'euclidean', bt_budget = %s), 1L, 0L)", budget))
    cat(sprintf("quorvex,balltree_budget_%s,%d,%d,%d,%.2f,%.4f\n", budget, n, dim, threads, r$t, recall(r$idx, truth)))
    if (budget == 1 && threads == 1) ours_exact_one <- r$t
  }
  if (requireNamespace("RANN", quietly = TRUE)) {
    t <- system.time(nn <- RANN::nn2(x, k = k + 1L))[["elapsed"]]
    cat(sprintf("RANN,kd_tree_exact,%d,%d,1,%.2f,%.4f\n", n, dim, t, recall(nn$nn.idx[, -1, drop = FALSE], truth)))
  }
  f32 <- file(sprintf("/tmp/quorvex_bench_bt%d.f32", dim), "wb"); writeBin(as.numeric(t(x)), f32, size = 4); close(f32)
  writeBin(as.integer(t(truth - 1L)), sprintf("/tmp/quorvex_bench_bt%d.truth", dim), size = 4)
  py <- system2("/usr/bin/python3", c(file.path(here, "knn_balltree_sklearn.py"), n, dim), stdout = TRUE,
                env = "OMP_NUM_THREADS=1")
  cat(py, sep = "\n")
  secs <- as.numeric(sub(".*,([0-9.]+),[0-9.]+$", "\\1", grep("^sklearn", py, value = TRUE)))
  if (length(secs) == 1) cat(sprintf("ratio,quorvex_exact_1_thread/sklearn_balltree,%d,%d,1,%.3f,\n", n, dim, ours_exact_one / secs))
}
