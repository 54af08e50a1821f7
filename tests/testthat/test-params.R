# Parameter lists are read leniently: wrong types, lengths and NA fall back to
# the defaults, unknown keys are ignored, the last of repeated names wins.
# Observed through the neighbour search, whose metric comes from the list.

set.seed(11)
x <- matrix(rnorm(60 * 4), 60)

brute <- function(x, metric) {
  d <- switch(metric,
    euclidean = as.matrix(dist(x)),
    sqeuclidean = as.matrix(dist(x))^2,
    cosine = {
      u <- x / sqrt(rowSums(x^2))
      1 - u %*% t(u)
    })
  diag(d) <- Inf
  unname(t(apply(d, 1, function(r) sort(r)[1:3])))
}

dists_for <- function(params) {
  res <- rs_approx_nearest_neighbours(x, 3, "exhaustive", params, 1, 0)
  matrix(res$dist, ncol = 3, byrow = TRUE)
}

test_that("metric keys follow the reading rules", {
  cases <- list(
    list(list(), "cosine"),
    list(NULL, "cosine"),
    list(list(1, 2), "cosine"),                                   # no names
    list(list(dist_metric = "Euclidean"), "euclidean"),          # lower-cased where parsed
    list(list(Dist_metric = "euclidean"), "cosine"),             # keys are case-sensitive
    list(list(dist_metric = c("euclidean", "l1")), "cosine"),    # length 2: default
    list(list(dist_metric = 1), "cosine"),                       # wrong type: default
    list(list(dist_metric = as.name("l2")), "euclidean"),        # a symbol reads as its name
    list(list(dist_metric = "l1", dist_metric = "euclidean"), "euclidean"),  # last wins
    list(list(unknown = 3L, dist_metric = "cosine"), "cosine")
  )
  for (case in cases) {
    expect_equal(dists_for(case[[1]]), brute(x, case[[2]]), tolerance = 1e-5,
                 info = paste(deparse(case[[1]]), collapse = " "))
  }
})

test_that("an NA metric is read as the text NA and falls back to squared Euclidean", {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("-e", shQuote(paste0(
                   "library(quorvex); x <- matrix(as.numeric(1:12), 4);",
                   "r <- rs_approx_nearest_neighbours(x, 1, 'exhaustive', list(dist_metric = NA_character_), 1, 0);",
                   "cat('dist', r$dist, '\\n')"))),
                 stdout = TRUE, stderr = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_true("[WARNING] Weird string used for distance metric. Using default squared Euclidean distance" %in% out)
  expect_true("dist 3 3 3 3 " %in% out)  # rows one unit apart in 3 columns: squared distance 3
})

test_that("negative integer keys are refused with the key's name; other types are ignored", {
  expect_error(dists_for(list(n_tree = -1L)), "'n_tree' must be a non-negative integer, got -1", fixed = TRUE)
  expect_error(dists_for(list(n_list = -5L)), "'n_list' must be a non-negative integer, got -5", fixed = TRUE)
  expect_equal(dists_for(list(n_tree = -1, n_list = NA_integer_, bt_budget = NA_real_, extract_knn = NA)),
               brute(x, "cosine"), tolerance = 1e-5)
})
