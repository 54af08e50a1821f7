# EVoC clustering against the usual R routes, one process, all threads:
# rs_data_clusters(20000, 32, 20) and 20000 Fashion-MNIST images (50 principal
# components by irlba when installed, else prcomp). Peers: dbscan::hdbscan
# (minPts 15) on the data, and uwot::umap to 4 dimensions followed by hdbscan.
# Quality: ARI of the layer with the most clusters (points labelled in it) and
# of the approx_n_clusters run, against the known labels.
#   R_LIBS=$PWD/.Rlib Rscript bench/evoc.R [n]
suppressPackageStartupMessages(library(quorvex))
source("bench/common.R")
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[[1]]) else 20000L
threads <- parallel::detectCores()
cat(sprintf("# load average at start: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
cat("tool,task,n,dim,threads,seconds,quality\n")

ari_on <- function(labels, truth) {
  keep <- labels >= 0
  if (sum(keep) < 2) return(NA_real_)
  rs_ari(as.integer(labels[keep]), as.integer(truth[keep]))
}

fmnist <- function(n) {
  x <- fashion_mnist(n, files = "train", scale = 255)
  if (is.null(x)) return(NULL)
  y <- read_idx("/usr/share/datasets/fashion-mnist/train-labels-idx1-ubyte.gz")[seq_len(nrow(x))]
  pcs <- pca_reduce(x, 50)
  if (is.null(pcs)) pcs <- pca_reduce(x, 50, "prcomp")
  list(data = pcs, labels = y)
}

sets <- list(mixture = { cl <- rs_data_clusters(n, 32L, 20L, 1L); list(data = cl$data, labels = cl$clusters) })
fm <- fmnist(n)
if (!is.null(fm)) sets$fashion_mnist <- fm
for (name in names(sets)) {
  x <- sets[[name]]$data; truth <- sets[[name]]$labels
  t <- system.time(r <- rs_evoc(x, 15L, list(dist_metric = "euclidean"), FALSE, 42L, NULL, 0L))[["elapsed"]]
  first <- r$evoc_res$cluster_layers[[1]]
  cat(sprintf("quorvex,evoc_%s,%d,%d,%d,%.2f,%.3f\n", name, nrow(x), ncol(x), threads, t, ari_on(first, truth)))
  k <- length(unique(truth))
  t <- system.time(r <- rs_evoc(x, 15L, list(dist_metric = "euclidean", approx_n_clusters = k), FALSE, 42L, NULL, 0L))[["elapsed"]]
  cat(sprintf("quorvex,evoc_approx_%d_%s,%d,%d,%d,%.2f,%.3f\n", k, name, nrow(x), ncol(x), threads, t,
              ari_on(r$evoc_res$cluster_layers[[1]], truth)))
  if (requireNamespace("dbscan", quietly = TRUE)) {
    t <- system.time(h <- dbscan::hdbscan(x, minPts = 15))[["elapsed"]]
    cat(sprintf("hdbscan,hdbscan_%s,%d,%d,1,%.2f,%.3f\n", name, nrow(x), ncol(x), t, ari_on(h$cluster - 1L, truth)))
    if (requireNamespace("uwot", quietly = TRUE)) {
      t <- system.time({
        e <- uwot::umap(x, n_components = 4, n_threads = threads, n_sgd_threads = threads)
        h <- dbscan::hdbscan(e, minPts = 15)
      })[["elapsed"]]
      cat(sprintf("uwot+hdbscan,umap4_hdbscan_%s,%d,%d,%d,%.2f,%.3f\n", name, nrow(x), ncol(x), threads, t,
                  ari_on(h$cluster - 1L, truth)))
    }
  }
}
