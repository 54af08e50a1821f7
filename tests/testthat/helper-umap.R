# The UMAP test settings and data, shared by the UMAP and index tests.

umap_test_params <- list(knn_method = "exhaustive", optimiser = "sgd", init = "pca", dist_metric = "euclidean")

umap_blobs <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) cache <<- gaussian_blobs(1500, 10, centres = 3, separation = 10, seed = 1)
    cache
  }
})
