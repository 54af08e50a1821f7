# ForceAtlas2 on the 15-NN graph of a Gaussian mixture (unique undirected
# pairs, weight 1, one uniform start), quorvex against graphology's
# ForceAtlas2 (node, Barnes-Hut, theta 0.85, which opens cells as our theta
# 1.2 does) and igraph's Fruchterman-Reingold as a force-directed yardstick.
# Needs node with graphology installed by bench/setup into bench/node, and
# r-cran-igraph.
#   R_LIBS=$PWD/.Rlib Rscript bench/forceatlas2.R
# Environment: BENCH_FA2_N (default 50000), BENCH_FA2_EPOCHS (500),
# BENCH_FA2_SCALING (1 to time 12500 .. 100000 nodes).
suppressPackageStartupMessages(library(quorvex))
n <- as.integer(Sys.getenv("BENCH_FA2_N", "50000"))
epochs <- as.integer(Sys.getenv("BENCH_FA2_EPOCHS", "500"))
threads <- parallel::detectCores()
here <- dirname(normalizePath(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "common.R"))

graph_of <- function(n) {
  cl <- rs_data_clusters(n, 50L, 10L, 1L)
  nn <- rs_approx_nearest_neighbours(cl$data, 15L, "kmknn", list(dist_metric = "euclidean"), 1L, 0L)
  from <- rep(seq_len(n), each = 15); to <- nn$indices + 1L
  keep <- !duplicated(paste(pmin(from, to), pmax(from, to)))
  list(x = cl$data, from = as.integer(from[keep]), to = as.integer(to[keep]))
}

run_quorvex <- function(g, n, start, nthreads) {
  Sys.setenv(QUORVEX_NUM_THREADS = nthreads)
  t <- system.time(y <- rs_forceatlas2_from_graph(g$from, g$to, rep(1, length(g$from)), n, start,
                                                  list(n_epochs = epochs), 1L, FALSE, 0L))[["elapsed"]]
  list(y = y, t = t)
}

g <- graph_of(n)
# trustworthiness (k = 15) of a layout on a 1000-point sample
trust <- function(y) trustworthiness(g$x, y, 15, sample = 1000, seed = 11)
set.seed(3)
start <- matrix(runif(2 * n, -10, 10), n, 2)
cat(sprintf("# load average at start: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
cat("tool,task,n,dim,threads,seconds,quality\n")
q_all <- run_quorvex(g, n, start, threads)
q_one <- run_quorvex(g, n, start, 1L)
cat(sprintf("quorvex,fa2_%d_epochs,%d,2,%d,%.2f,%.4f\n", epochs, n, threads, q_all$t, trust(q_all$y)))
cat(sprintf("quorvex,fa2_%d_epochs,%d,2,1,%.2f,%.4f\n", epochs, n, q_one$t, trust(q_one$y)))

node_dir <- file.path(here, "node", "node_modules", "graphology-layout-forceatlas2")
if (nzchar(Sys.which("node")) && dir.exists(node_dir)) {
  ef <- tempfile(fileext = ".csv"); sf <- tempfile(fileext = ".csv"); of <- tempfile(fileext = ".csv")
  write.table(cbind(g$from - 1L, g$to - 1L), ef, sep = ",", row.names = FALSE, col.names = FALSE)
  write.table(start, sf, sep = ",", row.names = FALSE, col.names = FALSE)
  secs <- as.numeric(system2("node", c(file.path(here, "forceatlas2_graphology.js"), ef, sf, epochs, of), stdout = TRUE))
  yg <- as.matrix(read.csv(of, header = FALSE))
  cat(sprintf("graphology,fa2_%d_epochs,%d,2,1,%.2f,%.4f\n", epochs, n, secs, trust(yg)))
  cat(sprintf("ratio,quorvex_all_threads/graphology,%d,,%d,%.3f,\n", n, threads, q_all$t / secs))
  cat(sprintf("ratio,quorvex_1_thread/graphology,%d,,1,%.3f,\n", n, q_one$t / secs))
}
if (requireNamespace("igraph", quietly = TRUE)) {
  ig <- igraph::graph_from_edgelist(cbind(g$from, g$to), directed = FALSE)
  t <- system.time(yi <- igraph::layout_with_fr(ig, coords = start, niter = epochs, grid = "grid"))[["elapsed"]]
  cat(sprintf("igraph_fr,fr_%d_iterations,%d,2,1,%.2f,%.4f\n", epochs, n, t, trust(yi)))
}
if (Sys.getenv("BENCH_FA2_SCALING") == "1") {
  for (m in c(12500L, 25000L, 50000L, 100000L)) {
    gm <- graph_of(m)
    set.seed(3)
    r <- run_quorvex(gm, m, matrix(runif(2 * m, -10, 10), m, 2), threads)
    cat(sprintf("quorvex,seconds_per_epoch,%d,2,%d,%.5f,\n", m, threads, r$t / epochs))
  }
}
