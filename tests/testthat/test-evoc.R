# EVoC: layers of density-based clusters on the node embedding of the fuzzy
# neighbour graph.

evoc_layer_ok <- function(res, n) {
  expect_named(res, c("cluster_layers", "membership_strengths", "persistence_scores"))
  expect_equal(length(res$cluster_layers), length(res$membership_strengths))
  expect_equal(length(res$cluster_layers), length(res$persistence_scores))
  counts <- vapply(res$cluster_layers, function(l) max(c(-1L, l)) + 1L, integer(1))
  expect_false(is.unsorted(rev(counts)))  # most clusters first
  for (l in seq_along(res$cluster_layers)) {
    lab <- res$cluster_layers[[l]]
    st <- res$membership_strengths[[l]]
    expect_type(lab, "integer")
    expect_length(lab, n)
    expect_true(all(lab >= -1L))
    if (counts[l] > 0) expect_setequal(unique(lab[lab >= 0]), seq_len(counts[l]) - 1L)
    expect_true(all(st >= 0 & st <= 1))
    expect_true(all(st[lab == -1L] == 0))
  }
  counts
}

# Fraction labelled and ARI on the labelled points.
evoc_score <- function(lab, truth) {
  keep <- lab >= 0
  c(frac = mean(keep), ari = if (any(keep)) rs_ari(lab[keep], as.integer(truth[keep])) else NA_real_)
}

test_that("EVoC recovers Gaussian clusters, in layers or near a requested count", {
  d <- rs_data_clusters(5000L, 32L, 8L, 3L)
  p <- list(dist_metric = "euclidean")
  r <- rs_evoc(d$data, 15L, p, FALSE, 42L, NULL, 0L)
  expect_named(r, c("evoc_res", "knn"))
  expect_null(r$knn)
  counts <- evoc_layer_ok(r$evoc_res, 5000L)
  best <- which.min(abs(counts - 8))
  s <- evoc_score(r$evoc_res$cluster_layers[[best]], d$clusters)
  expect_gte(s[["frac"]], 0.9)
  expect_gte(s[["ari"]], 0.95)

  one <- rs_evoc(d$data, 15L, c(p, list(approx_n_clusters = 8L)), FALSE, 42L, NULL, 0L)$evoc_res
  c1 <- evoc_layer_ok(one, 5000L)
  expect_length(c1, 1L)
  expect_identical(one$persistence_scores, 0)
  expect_true(c1 >= 7 && c1 <= 9)
  s1 <- evoc_score(one$cluster_layers[[1]], d$clusters)
  expect_gte(s1[["frac"]], 0.85)
  expect_gte(s1[["ari"]], 0.95)

  single <- rs_evoc(d$data, 15L, c(p, list(max_layers = 1L)), FALSE, 42L, NULL, 0L)$evoc_res
  expect_length(single$cluster_layers, 1L)
  expect_identical(single$persistence_scores, 0)
})

test_that("a requested count of 20 clusters on 20000 points", {
  d <- rs_data_clusters(20000L, 32L, 20L, 7L)
  r <- rs_evoc(d$data, 15L, list(dist_metric = "euclidean", approx_n_clusters = 20L), FALSE, 42L, NULL, 0L)$evoc_res
  expect_length(r$cluster_layers, 1L)
  s <- evoc_score(r$cluster_layers[[1]], d$clusters)
  expect_gte(s[["frac"]], 0.9)
  expect_gte(s[["ari"]], 0.95)
})

test_that("returned neighbour lists are 0-based, without the point, and feed rs_evoc_from_knn", {
  d <- rs_data_clusters(1500L, 8L, 4L, 5L)
  x <- rbind(d$data, d$data[1:50, ])  # exact duplicates of smaller index
  n <- nrow(x)
  p <- list(dist_metric = "euclidean", knn_method = "exhaustive")
  for (high in c(FALSE, TRUE)) {
    r <- rs_evoc(x, 15L, p, TRUE, 7L, high, 0L)
    knn <- r$knn
    expect_identical(knn$k, 15)
    expect_identical(knn$n, as.double(n))
    expect_length(knn$indices, n * 15)
    idx <- matrix(knn$indices, ncol = 15, byrow = TRUE)
    dst <- matrix(knn$dist, ncol = 15, byrow = TRUE)
    expect_true(all(idx >= 0 & idx < n))
    expect_false(any(idx == seq_len(n) - 1L))
    expect_true(all(apply(dst, 1, function(v) !is.unsorted(v))))
    f32 <- readBin(writeBin(knn$dist, raw(), size = 4), "double", length(knn$dist), size = 4)
    expect_identical(knn$dist, f32)
    rows <- sample(n, 40)
    for (i in rows) {
      ref <- sqrt(colSums((t(x[idx[i, ] + 1L, , drop = FALSE]) - x[i, ])^2))
      expect_equal(dst[i, ], ref, tolerance = 1e-4)
    }
    if (!high) {
      from <- rs_evoc_from_knn(x, list(k = 15L, indices = knn$indices + 1L, dist = knn$dist), 15L, p, 7L, high, 0L)
      expect_identical(from, r$evoc_res)
    }
  }
})

test_that("EVoC refuses bad arguments with clear errors", {
  x <- rs_data_clusters(200L, 4L, 2L, 1L)$data
  expect_error(rs_evoc(x, 10L, list(dist_metric = "manhattan"), FALSE, 1L, FALSE, 0L),
               "Error from the pindrel library: Distance metric 'manhattan' is not supported for this method.",
               fixed = TRUE)
  expect_error(rs_evoc(x, 10L, list(), NA, 1L, FALSE, 0L), "Must not be NA.", fixed = TRUE)
  expect_error(rs_evoc(x[0, , drop = FALSE], 10L, list(), FALSE, 1L, FALSE, 0L), "no rows")
  y <- x
  y[3, 2] <- NaN
  expect_error(rs_evoc(y, 10L, list(), FALSE, 1L, FALSE, 0L), "finite")
  expect_error(rs_evoc(x, 10L, list(embedding_dim = 0L), FALSE, 1L, FALSE, 0L), "embedding_dim")
  expect_error(rs_evoc(x, 10L, list(embedding_dim = 2147483647L), FALSE, 1L, FALSE, 0L), "too large")
  expect_error(rs_evoc(x, 10L, list(noise_level = Inf), FALSE, 1L, FALSE, 0L), "noise_level")
  expect_error(rs_evoc(x, 0L, list(), FALSE, 1L, FALSE, 0L), "n_neighbours")
  expect_error(rs_evoc(x, 200L, list(), FALSE, 1L, FALSE, 0L), "n_neighbours")
  expect_error(rs_evoc(x, 10L, list(min_samples = -1L), FALSE, 1L, FALSE, 0L), "min_samples")
})

test_that("EVoC is deterministic across runs and thread counts, and prints its stages", {
  code <- paste(
    "d <- rs_data_clusters(2000L, 16L, 5L, 2L)$data",
    "a <- rs_evoc(d, 15L, list(dist_metric = 'euclidean', knn_method = 'exhaustive'), FALSE, 3L, FALSE, 0L)",
    "b <- rs_evoc(d, 15L, list(dist_metric = 'euclidean'), FALSE, 3L, FALSE, 1L)",
    "e32 <- rs_evoc(d, 15L, list(embedding_dim = 32L), FALSE, 3L, TRUE, 0L)",
    "tiny <- rs_evoc(rs_data_clusters(12L, 20L, 2L, 1L)$data, 5L, list(embedding_dim = 16L, knn_method = 'exhaustive'), FALSE, 3L, FALSE, 0L)",
    "w <- rs_evoc(d[1:300, ], 10L, list(knn_method = 'hsnw'), FALSE, 3L, FALSE, 0L)",
    "q <- rs_evoc(d[1:300, ], 10L, list(), FALSE, 3L, FALSE, 3L)",
    "list(a = a, b = b, e32 = e32, tiny = tiny)", sep = "\n")
  one <- run_in_child(code, "QUORVEX_NUM_THREADS=1")
  four <- run_in_child(code, "QUORVEX_NUM_THREADS=4")
  expect_false(is.null(one$result))
  expect_identical(one$result, four$result)
  evoc_layer_ok(one$result$e32$evoc_res, 2000L)
  evoc_layer_ok(one$result$tiny$evoc_res, 12L)
  lines <- one$stdout
  want <- c("Running approximate nearest neighbour search using kmknn...", "kNN search done in ",
            "Constructing fuzzy simplicial set...", "... fuzzy simplicial set done in ",
            "Computing label propagation initialisation...", "Label prop init done in ",
            "Computing 4-d node embedding (50 epochs)...", " ... embedding done in ",
            "Running density-based clustering...", "Clustering done in ", "EVoC total: ")
  pos <- 0
  for (w in want) {
    hit <- which(startsWith(lines, w))
    hit <- hit[hit > pos]
    expect_true(length(hit) > 0, info = w)
    if (length(hit)) pos <- hit[1]
  }
  expect_true(any(grepl("^Clustering done in .*: [0-9]+ layer\\(s\\)\\.$", lines)))
  expect_equal(sum(lines == "Unrecognised approximate nearest neighbour method provided: hsnw. Default to KmKnn."), 1)
  # verbose 3 (the last run) prints nothing after the warning of the run before it.
  expect_identical(tail(lines, 1), "Unrecognised approximate nearest neighbour method provided: hsnw. Default to KmKnn.")
})

test_that("rs_evoc_from_knn announces the precomputed graph", {
  out <- run_in_child(paste(
    "d <- rs_data_clusters(500L, 8L, 3L, 4L)$data",
    "k <- rs_approx_nearest_neighbours(d, 10L, 'exhaustive', list(dist_metric = 'euclidean'), 1L, 0L)",
    "invisible(rs_evoc_from_knn(d, list(k = 10L, indices = k$indices + 1L, dist = k$dist), 10L, list(), 1L, FALSE, 1L))",
    sep = "\n"))
  expect_identical(out$stdout[1], "Using precomputed kNN graph...")
})
