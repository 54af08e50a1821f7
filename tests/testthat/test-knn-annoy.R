# The Annoy forest through rs_approx_nearest_neighbours and the embedding
# routines.

annoy_blobs <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) cache <<- gaussian_blobs(10000, 16, centres = 10, separation = 5)$x
    cache
  }
})

exhaustive_ref <- local({
  cache <- list()
  function(metric) {
    if (is.null(cache[[metric]])) cache[[metric]] <<- knn(annoy_blobs(), 15, "exhaustive", list(dist_metric = metric), 1L)
    cache[[metric]]
  }
})

test_that("Annoy finds nearly every neighbour with the defaults and is budgeted", {
  x <- annoy_blobs()
  for (metric in c("euclidean", "cosine")) {
    ref <- exhaustive_ref(metric)
    def <- knn(x, 15, "annoy", list(dist_metric = metric))
    expect_gte(recall_vs(def$indices, ref$indices), 0.98, label = metric)
    found <- def$indices == ref$indices
    expect_equal(def$dist[found], ref$dist[found], tolerance = 1e-4, label = metric)
    expect_false(any(def$indices == (seq_len(nrow(x)) - 1L)), label = metric)
    expect_true(all(apply(def$dist, 1, function(r) !is.unsorted(r))), label = metric)
  }
  ref <- exhaustive_ref("euclidean")
  small <- knn(x, 15, "annoy", list(dist_metric = "euclidean", search_budget = 64L))
  one <- knn(x, 15, "annoy", list(dist_metric = "euclidean", n_tree = 1L))
  expect_lte(recall_vs(small$indices, ref$indices), 0.8)
  expect_lte(recall_vs(one$indices, ref$indices), 0.92)
  # a small budget never leaves a point short of neighbours
  expect_false(anyNA(small$indices))
  other <- knn(x, 15, "annoy", list(dist_metric = "euclidean", search_budget = 64L), seed = 43L)
  expect_false(identical(other$indices, small$indices))
})

test_that("Annoy gives the same neighbours on 1 and 4 threads", {
  code <- paste(
    "x <- local({set.seed(4); matrix(rnorm(6000 * 8), ncol = 8)});",
    "quorvex::rs_approx_nearest_neighbours(x, 10L, 'annoy', list(search_budget = 64L, dist_metric = 'euclidean'), 5L, 0L)$indices")
  one <- run_in_child(code, env = "QUORVEX_NUM_THREADS=1")$result
  four <- run_in_child(code, env = "QUORVEX_NUM_THREADS=4")$result
  expect_length(one, 60000)
  expect_identical(one, four)
})

test_that("Annoy refuses Manhattan and zero trees; an unknown metric gives squared distances", {
  x <- gaussian_blobs(300, 4, seed = 2)$x
  expect_error(knn(x, 5, "annoy", list(dist_metric = "manhattan")),
               "Error from the pindrel library: Distance metric 'manhattan' is not supported for this method.",
               fixed = TRUE)
  expect_error(knn(x, 5, "annoy", list(n_tree = 0L)),
               "Error from the pindrel library: n_tree must be at least 1.", fixed = TRUE)
  sq <- knn(x, 5, "annoy", list(dist_metric = "sqeuclidean"))
  ex <- knn(x, 5, "exhaustive", list(dist_metric = "euclidean"))
  expect_equal(sq$dist, ex$dist^2, tolerance = 1e-4)
})

test_that("Annoy reports query progress at verbose 2 only and warns once on an unknown metric", {
  code <- function(verbose) paste0(
    "x <- matrix(runif(200000 * 2), ncol = 2);",
    "invisible(quorvex::rs_approx_nearest_neighbours(x, 3L, 'annoy', list(n_tree = 5L, search_budget = 100L, ",
    "dist_metric = 'euclidean'), 1L, ", verbose, "L))")
  out2 <- run_in_child(code(2))$stdout
  expect_setequal(grep("Processed", out2, value = TRUE),
                  c("  Processed 100_000 / 200_000 samples.", "  Processed 200_000 / 200_000 samples."))
  # verbose 1 prints no progress, a refused metric prints nothing, and an
  # unknown one prints its warning once
  out1 <- run_in_child(paste(code(1), ";",
    "y <- matrix(rnorm(300 * 4), ncol = 4);",
    "try(quorvex::rs_approx_nearest_neighbours(y, 5L, 'annoy', list(dist_metric = 'manhattan'), 1L, 1L), silent = TRUE);",
    "invisible(quorvex::rs_approx_nearest_neighbours(y, 5L, 'annoy', list(dist_metric = 'sqeuclidean'), 1L, 1L))"))$stdout
  expect_identical(out1, "[WARNING] Weird string used for distance metric. Using default squared Euclidean distance")
})

test_that("Annoy answers k neighbours on degenerate data and tiny budgets", {
  cases <- list(
    list("identical rows", matrix(1.5, 500, 4), list(dist_metric = "euclidean")),
    list("zero rows", matrix(0, 500, 4), list(dist_metric = "cosine")),
    list("one leaf", gaussian_blobs(40, 3, seed = 4)$x, list(dist_metric = "euclidean")),
    list("budget 1", gaussian_blobs(2000, 5, seed = 5)$x, list(dist_metric = "euclidean", search_budget = 1L))
  )
  for (cs in cases) {
    res <- knn(cs[[2]], 15, "annoy", cs[[3]])
    n <- nrow(cs[[2]])
    expect_equal(dim(res$indices), c(n, 15L), label = cs[[1]])
    expect_false(anyNA(res$indices), label = cs[[1]])
    expect_false(any(res$indices == (seq_len(n) - 1L)), label = cs[[1]])
  }
  # one leaf per tree: the search is exact
  x <- gaussian_blobs(40, 3, seed = 4)$x
  expect_equal(knn(x, 15, "annoy", list(dist_metric = "euclidean"))$dist,
               knn(x, 15, "exhaustive", list(dist_metric = "euclidean"))$dist, tolerance = 1e-5)
})

test_that("UMAP with the Annoy forest matches UMAP with the exhaustive index", {
  b <- umap_blobs()
  ex <- rs_umap(b$x, 2L, 0.1, 1, 15L, umap_test_params, 42L, NULL, 0L)
  an <- rs_umap(b$x, 2L, 0.1, 1, 15L, utils::modifyList(umap_test_params, list(knn_method = "annoy")), 42L, NULL, 0L)
  expect_lt(abs(trustworthiness(b$x, an, 10) - trustworthiness(b$x, ex, 10)), 0.02)
})
