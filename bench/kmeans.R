# k-means (Lloyd, one seeding, all threads): quorvex's rs_k_means against
# scikit-learn's KMeans (Debian's python3-sklearn) and stats::kmeans
# (Lloyd) at n = 200000, k = 100, d in {8, 64, 512}; mini-batch k-means
# against scikit-learn's MiniBatchKMeans; and the silhouette of 10^5 x 50
# rows in 10 clusters. Times and inertias side by side; ratio lines give
# quorvex time / peer time and quorvex inertia / peer inertia.
#
#   R_LIBS=$PWD/.Rlib Rscript bench/kmeans.R
#
# Environment: PYTHON (default /usr/bin/python3), BENCH_KMEANS_N (rows,
# default 200000), BENCH_STATS_MAX_D (largest dimension given to
# stats::kmeans, whose Lloyd loop is serial; default 64).
suppressPackageStartupMessages(library(quorvex))
source("bench/common.R")

python <- Sys.getenv("PYTHON", "/usr/bin/python3")
threads <- parallel::detectCores()
n <- as.integer(Sys.getenv("BENCH_KMEANS_N", "200000"))
stats_max_d <- as.integer(Sys.getenv("BENCH_STATS_MAX_D", "64"))
k <- 100L

csv <- function(tool, task, x, secs, quality) {
  cat(sprintf("%s,%s,%d,%d,%d,%.3f,%.6g\n", tool, task, nrow(x), ncol(x), threads, secs, quality))
}

# Runs a scikit-learn estimator on x; returns seconds and the inertia of its
# labels against its centres (recomputed in R, so all tools are measured
# alike).
sklearn_fit <- function(x, estimator) {
  data_file <- tempfile(fileext = ".f32")
  out_file <- tempfile(fileext = ".f64")
  lab_file <- tempfile(fileext = ".i32")
  writeBin(as.vector(t(x)), data_file, size = 4)
  code <- sprintf(paste(
    "import time, numpy as np",
    "from sklearn.cluster import KMeans, MiniBatchKMeans",
    "x = np.fromfile('%s', dtype=np.float32).reshape(%d, %d)",
    "m = %s",
    "t0 = time.perf_counter(); m.fit(x); print(time.perf_counter() - t0)",
    "m.cluster_centers_.astype(np.float64).tofile('%s')",
    "m.predict(x).astype(np.int32).tofile('%s')", sep = "\n"),
    data_file, nrow(x), ncol(x), estimator, out_file, lab_file)
  secs <- as.numeric(utils::tail(system2(python, c("-c", shQuote(code)), stdout = TRUE), 1))
  centres <- matrix(readBin(out_file, "double", k * ncol(x)), k, byrow = TRUE)
  labels <- readBin(lab_file, "integer", nrow(x), size = 4)
  unlink(c(data_file, out_file, lab_file))
  list(seconds = secs, inertia = rs_inertia(x, centres, labels))
}

cat("tool,task,n,dim,threads,seconds,quality(inertia)\n")
for (d in c(8L, 64L, 512L)) {
  x <- mixture(n, d, centres = 100, sd = 2, seed = d)
  task <- sprintf("kmeans_k%d", k)
  ours <- timed(rs_k_means(x, k, list(max_iters = 100L), 1L, FALSE))
  ours_inertia <- rs_inertia(x, ours$value$centroids, ours$value$assignments)
  csv("quorvex", task, x, ours$seconds, ours_inertia)
  sk <- sklearn_fit(x, sprintf("KMeans(n_clusters=%d, algorithm='lloyd', n_init=1, max_iter=100, random_state=1)", k))
  csv("sklearn_KMeans", task, x, sk$seconds, sk$inertia)
  cat(sprintf("ratio,%s_d%d,quorvex/sklearn_KMeans,time %.2f,inertia %.4f\n", task, d, ours$seconds / sk$seconds,
              ours_inertia / sk$inertia))
  if (d <= stats_max_d) {
    set.seed(1)
    st <- timed(stats::kmeans(x, k, algorithm = "Lloyd", iter.max = 100))
    csv("stats_kmeans_Lloyd", task, x, st$seconds, st$value$tot.withinss)
    cat(sprintf("ratio,%s_d%d,quorvex/stats_kmeans,time %.2f,inertia %.4f\n", task, d, ours$seconds / st$seconds,
                ours_inertia / st$value$tot.withinss))
  }
  mb <- timed(rs_k_means_mini_batch(x, k, list(batch_size = 4096L, max_iters = 100L), 1L, FALSE))
  mb_inertia <- rs_inertia(x, mb$value$centroids, mb$value$assignments)
  csv("quorvex_minibatch", task, x, mb$seconds, mb_inertia)
  skmb <- sklearn_fit(x, sprintf("MiniBatchKMeans(n_clusters=%d, batch_size=4096, n_init=1, max_iter=100, random_state=1)", k))
  csv("sklearn_MiniBatchKMeans", task, x, skmb$seconds, skmb$inertia)
  cat(sprintf("ratio,minibatch_%s_d%d,quorvex/sklearn_MiniBatchKMeans,time %.2f,inertia %.4f\n", task, d,
              mb$seconds / skmb$seconds, mb_inertia / skmb$inertia))
}

# Silhouette of 10^5 x 50 rows in 10 clusters. quorvex uses squared
# distances in closed form (linear in n); scikit-learn's silhouette_score is
# the quadratic pairwise form with plain distances, timed on a 20000-row
# sample (its full run grows with n^2).
x <- mixture(100000, 50, centres = 10, sd = 2, seed = 7)
lab <- nearest <- rs_k_means(x, 10L, list(), 1L, FALSE)$assignments
sil <- timed(rs_silhouette_score(x, lab))
csv("quorvex", "silhouette_k10", x, sil$seconds, sil$value$mean_silhouette)
data_file <- tempfile(fileext = ".f32")
lab_file <- tempfile(fileext = ".i32")
writeBin(as.vector(t(x)), data_file, size = 4)
writeBin(lab, lab_file, size = 4)
code <- sprintf(paste(
  "import time, numpy as np",
  "from sklearn.metrics import silhouette_score",
  "x = np.fromfile('%s', dtype=np.float32).reshape(%d, %d)",
  "l = np.fromfile('%s', dtype=np.int32)",
  "t0 = time.perf_counter(); s = silhouette_score(x, l, sample_size=20000, random_state=1)",
  "print(time.perf_counter() - t0); print(s)", sep = "\n"), data_file, nrow(x), ncol(x), lab_file)
out <- as.numeric(system2(python, c("-c", shQuote(code)), stdout = TRUE))
unlink(c(data_file, lab_file))
cat(sprintf("sklearn_silhouette_score_sample20000,silhouette_k10,20000,50,%d,%.3f,%.6g\n", threads, out[1], out[2]))
cat(sprintf("ratio,silhouette_k10,quorvex(100000 rows)/sklearn(20000-row sample),time %.2f\n", sil$seconds / out[1]))
