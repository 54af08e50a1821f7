# The HNSW index through rs_approx_nearest_neighbours and the embedding
# routines.

# the shared search and recall helpers of helper-knn.R
hnsw_knn <- knn
hnsw_recall <- recall_vs

hnsw_blobs <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) cache <<- gaussian_blobs(10000, 32, centres = 10, separation = 1, seed = 1)
    cache
  }
})

test_that("HNSW finds the exhaustive neighbours for every metric; ef_search trades recall", {
  x <- hnsw_blobs()$x
  for (metric in c("euclidean", "cosine", "manhattan")) {
    p <- list(dist_metric = metric)
    ref <- hnsw_knn(x, 15, "exhaustive", p, 1L)
    got <- hnsw_knn(x, 15, "hnsw", p, 1L)
    r <- hnsw_recall(got$indices, ref$indices)
    expect_gte(r, 0.98, label = metric)
    # distances of the ids found equal the exhaustive ones (same rank where
    # the id agrees)
    same <- got$indices == ref$indices
    expect_equal(got$dist[same], ref$dist[same], tolerance = 1e-4, label = metric)
    expect_false(any(got$indices == (seq_len(nrow(x)) - 1L)), label = metric)
    if (metric == "euclidean") {
      low <- hnsw_recall(hnsw_knn(x, 15, "hnsw", c(p, list(ef_search = 15L)), 1L)$indices, ref$indices)
      high <- hnsw_recall(hnsw_knn(x, 15, "hnsw", c(p, list(ef_search = 200L)), 1L)$indices, ref$indices)
      expect_lte(low, high - 0.02)
      expect_gte(high, r)
    }
  }
})

test_that("HNSW build messages at verbose 2, none at verbose 1", {
  out <- run_in_child(paste(
    "x <- matrix(rnorm(10000 * 4), ncol = 4);",
    "invisible(rs_approx_nearest_neighbours(x, 5L, 'hnsw', list(), 1L, 2L));",
    "cat('--- verbose 1\\n');",
    "invisible(rs_approx_nearest_neighbours(x, 5L, 'hnsw', list(), 1L, 1L)); TRUE"),
    env = "QUORVEX_NUM_THREADS=2")$stdout
  split <- which(out == "--- verbose 1")
  expect_length(split, 1)
  v2 <- out[seq_len(split - 1)]
  dur <- "[0-9]+\\.[0-9]{2}(ns|\u00b5s|ms|s)"
  expect_identical(v2[1:2], c("Building HNSW index with 10_000 nodes, M = 16", "Inserting 10_000 nodes incrementally"))
  layers <- grep("^  Layer ", v2, value = TRUE)
  expect_true(all(grepl(paste0("^  Layer [0-9]+: [0-9_]+ nodes \\((sequential|parallel)\\) in ", dur, "$"), layers)))
  lv <- as.integer(sub("^  Layer ([0-9]+):.*", "\\1", layers))
  expect_identical(lv, rev(seq(0L, length(lv) - 1L)))
  counts <- as.integer(gsub("_", "", sub("^  Layer [0-9]+: ([0-9_]+) nodes.*", "\\1", layers)))
  expect_equal(sum(counts), 9999)
  expect_match(layers[length(layers)], "(parallel)", fixed = TRUE)
  expect_match(v2[length(v2) - 1], paste0("^  Total build in ", dur, "$"))
  expect_match(v2[length(v2)], paste0("^Total HNSW build time: ", dur, "$"))
  v1 <- out[-seq_len(split)]
  expect_false(any(grepl("HNSW|Layer|Inserting|Total build", v1)))
})

test_that("HNSW refuses settings it cannot work with", {
  x <- gaussian_blobs(200, 4, seed = 2)$x
  expect_error(hnsw_knn(x, 5, "hnsw", list(m = 0L)), "Error from the pindrel library: m must be at least 2.", fixed = TRUE)
  expect_error(hnsw_knn(x, 5, "hnsw", list(m = 1L)), "m must be at least 2.", fixed = TRUE)
  expect_error(hnsw_knn(x, 5, "hnsw", list(ef_construction = 0L)), "ef_construction must be at least 1.", fixed = TRUE)
  expect_error(hnsw_knn(x, 5, "hnsw", list(m = -1L)), "m")
  expect_error(hnsw_knn(x, 5, "hnsw", list(m = .Machine$integer.max)))
  # huge search widths are capped, not reserved
  big <- hnsw_knn(x, 5, "hnsw", list(ef_construction = .Machine$integer.max, ef_search = .Machine$integer.max))
  expect_gte(hnsw_recall(big$indices, hnsw_knn(x, 5, "exhaustive")$indices), 0.99)
})

test_that("HNSW on small and degenerate data returns full rows; sequential builds do not depend on threads", {
  for (n in c(2L, 3L, 101L, 102L)) {
    x <- gaussian_blobs(n, 5, seed = n)$x
    res <- hnsw_knn(x, 1, "hnsw", list(dist_metric = "euclidean"))
    expect_equal(dim(res$indices), c(n, 1L))
    expect_false(any(res$indices == seq_len(n) - 1L))
  }
  same <- matrix(1, 500, 3)
  res <- hnsw_knn(same, 10, "hnsw", list(dist_metric = "euclidean"))
  expect_equal(dim(res$indices), c(500L, 10L))
  expect_true(all(res$dist == 0))
  expect_false(any(res$indices == seq_len(500) - 1L))

  out <- run_in_child(paste(
    "x <- matrix(rnorm(101 * 6), ncol = 6);",
    "a <- rs_approx_nearest_neighbours(x, 5L, 'hnsw', list(), 3L, 0L)$indices;",
    "Sys.setenv(QUORVEX_NUM_THREADS = '1');",
    "b <- rs_approx_nearest_neighbours(x, 5L, 'hnsw', list(), 3L, 0L)$indices;",
    "identical(a, b)"), env = "QUORVEX_NUM_THREADS=4")
  expect_true(isTRUE(out$result))
})

test_that("parallel builds never lose links (soak)", {
  x <- gaussian_blobs(20000, 8, centres = 10, separation = 5, seed = 3)$x
  ref <- hnsw_knn(x, 10, "exhaustive", list(dist_metric = "euclidean"))$indices
  out <- run_in_child(sprintf(paste(
    "x <- readRDS('%s'); ok <- numeric(0);",
    "for (s in 1:20) { r <- rs_approx_nearest_neighbours(x, 10L, 'hnsw', list(dist_metric = 'euclidean'), s, 0L)$indices;",
    "  m <- matrix(r, ncol = 10, byrow = TRUE);",
    "  stopifnot(length(r) == 200000, all(r >= 0 & r < 20000), !any(m == seq_len(20000) - 1L));",
    "  ok <- c(ok, r) };",
    "ok"), {
      f <- tempfile(fileext = ".rds"); saveRDS(x, f); f
    }), env = "QUORVEX_NUM_THREADS=4")
  expect_length(out$result, 20 * 200000)
  for (s in 1:20) {
    got <- matrix(out$result[(s - 1) * 200000 + seq_len(200000)], ncol = 10, byrow = TRUE)
    expect_gte(hnsw_recall(got, ref), 0.99)
  }
})

test_that("UMAP with the HNSW neighbours is as trustworthy as with exact ones", {
  b <- gaussian_blobs(1500, 10, centres = 3, separation = 10, seed = 1)
  p <- list(optimiser = "sgd", init = "pca", dist_metric = "euclidean")
  ex <- rs_umap(b$x, 2L, 0.1, 1, 15L, c(p, list(knn_method = "exhaustive")), 42L, NULL, 0L)
  hn <- rs_umap(b$x, 2L, 0.1, 1, 15L, c(p, list(knn_method = "hnsw")), 42L, NULL, 0L)
  expect_true(all(is.finite(hn)))
  expect_lt(abs(trustworthiness(b$x, hn, 10) - trustworthiness(b$x, ex, 10)), 0.02)
})
