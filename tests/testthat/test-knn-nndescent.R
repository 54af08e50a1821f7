# The NN-Descent graph index through rs_approx_nearest_neighbours and the
# embedding routines.

nnd_blobs <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) cache <<- gaussian_blobs(10000, 16, centres = 10, separation = 5)$x
    cache
  }
})

nnd_ref <- local({
  cache <- list()
  function(metric) {
    if (is.null(cache[[metric]])) cache[[metric]] <<- knn(nnd_blobs(), 15, "exhaustive", list(dist_metric = metric), 1L)
    cache[[metric]]
  }
})

test_that("NN-Descent finds nearly every neighbour for the three metrics", {
  x <- nnd_blobs()
  for (metric in c("euclidean", "cosine", "manhattan")) {
    ref <- nnd_ref(metric)
    got <- knn(x, 15, "nndescent", list(dist_metric = metric))
    expect_gte(recall_vs(got$indices, ref$indices), if (metric == "manhattan") 0.95 else 0.98, label = metric)
    expect_false(any(got$indices == (seq_len(nrow(x)) - 1L)), label = metric)
    expect_true(all(apply(got$dist, 1, function(r) !is.unsorted(r))), label = metric)
  }
  ref <- nnd_ref("euclidean")
  q <- knn(x, 15, "nndescent", list(dist_metric = "euclidean", extract_knn = FALSE))
  expect_gte(recall_vs(q$indices, ref$indices), 0.95)
  # diversification prunes only the searched rows
  p0 <- list(dist_metric = "euclidean", delta = 0)
  a <- knn(x, 15, "nndescent", p0)
  b <- knn(x, 15, "nndescent", c(p0, list(diversify_prob = 1)))
  expect_identical(a$indices, b$indices)
  d <- knn(x, 15, "nndescent", c(p0, list(diversify_prob = 1, extract_knn = FALSE)))
  expect_gte(recall_vs(d$indices, ref$indices), 0.9)
})

test_that("NN-Descent gives the same graph on 1 and 4 threads", {
  code <- paste(
    "x <- local({set.seed(4); matrix(rnorm(3000 * 8), ncol = 8)});",
    "lapply(list(list(dist_metric = 'euclidean', delta = 0), list(dist_metric = 'cosine', delta = 0, diversify_prob = 0.5),",
    "list(dist_metric = 'manhattan', delta = 0), list(dist_metric = 'euclidean', delta = 0, extract_knn = FALSE)),",
    "function(p) quorvex::rs_approx_nearest_neighbours(x, 10L, 'nndescent', p, 5L, 0L)[c('indices', 'dist')])")
  one <- run_in_child(code, env = "QUORVEX_NUM_THREADS=1")$result
  four <- run_in_child(code, env = "QUORVEX_NUM_THREADS=4")$result
  expect_length(one, 4)
  expect_identical(one, four)
})

test_that("NN-Descent build messages", {
  code <- function(delta) paste0(
    "x <- local({set.seed(1); matrix(rnorm(10000 * 4), ncol = 4)});",
    "invisible(quorvex::rs_approx_nearest_neighbours(x, 5L, 'nndescent', list(dist_metric = 'euclidean', delta = ",
    delta, "), 1L, 2L))")
  out <- run_in_child(code(0))$stdout
  expect_true(any(grepl("^Built forest: [0-9.]+(ns|µs|ms|s)$", out)))
  expect_true("Running NN-Descent: 10_000 samples, max_candidates=30" %in% out)
  expect_true(" Starting chunk size 6_472 for memory-bounded updates (200 MiB budget)" %in% out)
  iters <- grep("^  Iter [0-9]+: ", out, value = TRUE)
  expect_length(iters, 13)
  expect_true(all(grepl("\\(rate=[0-9]+\\.[0-9]{4}\\)$", iters)))
  expect_false(any(grepl("Converged", out)))
  expect_true("NN-Descent build breakdown (n=10000, k=30):" %in% out)
  for (label in c("forest build", "graph seeding", "candidates", "mark old", "local join", "radix sort",
                  "apply updates", "total")) {
    expect_true(any(startsWith(out, sprintf("  %-22s ", label))), label = label)
  }
  expect_true(any(startsWith(out, "  updates: ")))
  out <- run_in_child(code(1000))$stdout
  expect_true("  Converged after 1 iterations" %in% out)
})

test_that("NN-Descent handles duplicates and small data", {
  base <- gaussian_blobs(500, 5, seed = 3)$x
  x <- base[rep(seq_len(500), each = 2), ]
  twin <- ifelse(seq_len(1000) %% 2 == 1, seq_len(1000), seq_len(1000) - 2L)  # 0-based index of the twin
  for (metric in c("manhattan", "euclidean")) {
    got <- knn(x, 10, "nndescent", list(dist_metric = metric))
    expect_false(any(got$indices == (seq_len(1000) - 1L)), label = metric)
    expect_equal(got$indices[, 1], twin, label = metric)
    expect_equal(got$dist[, 1], rep(0, 1000), label = metric)
  }
  small <- gaussian_blobs(20, 3, seed = 4)$x
  for (ex in c(TRUE, FALSE)) {
    got <- knn(small, 15, "nndescent", list(extract_knn = ex, dist_metric = "euclidean"))
    expect_equal(dim(got$indices), c(20L, 15L))
    expect_false(anyNA(got$indices))
  }
})

test_that("UMAP with NN-Descent matches UMAP with the exhaustive index", {
  b <- umap_blobs()
  ex <- rs_umap(b$x, 2L, 0.1, 1, 15L, umap_test_params, 42L, NULL, 0L)
  nd <- rs_umap(b$x, 2L, 0.1, 1, 15L, utils::modifyList(umap_test_params, list(knn_method = "nndescent")), 42L, NULL, 0L)
  expect_lt(abs(trustworthiness(b$x, nd, 10) - trustworthiness(b$x, ex, 10)), 0.02)
})
