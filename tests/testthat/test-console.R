# The algorithms' lines reach R's console: capture.output() and sink() see
# them, in order and once, also those logged on worker threads.

console_x <- local({
  set.seed(11)
  matrix(rnorm(400 * 5), ncol = 5)
})

test_that("stage lines and fallback warnings reach capture.output and sink()", {
  x <- console_x
  out <- capture.output(y <- rs_umap(x, 2L, 0.1, 1, 15L, list(knn_method = "exhaustive"), 1L, NULL, 1L))
  expect_equal(dim(y), c(400L, 2L))
  expect_true("Constructing fuzzy simplicial set..." %in% out)
  epochs <- grep("^ Completed epoch ", out, value = TRUE)
  expect_gt(length(epochs), 1)
  expect_identical(anyDuplicated(epochs), 0L)
  expect_identical(tail(out, 1), "UMAP complete!")
  expect_lt(match("Constructing fuzzy simplicial set...", out), match(epochs[1], out))

  warn <- "Unrecognised approximate nearest neighbour method provided: foo. Default to KmKnn."
  expect_identical(capture.output(invisible(rs_approx_nearest_neighbours(x, 5L, "foo", list(), 1L, 0L))), warn)

  f <- tempfile()
  on.exit(unlink(f))
  sink(f)
  res <- tryCatch({
    rs_approx_nearest_neighbours(x, 5L, "foo", list(), 1L, 0L)
    rs_umap(x, 2L, 0.1, 1, 15L, list(knn_method = "exhaustive"), 1L, NULL, 1L)
  }, finally = sink())
  expect_identical(res, y)
  # the same lines, up to the stage durations
  no_times <- function(l) sub("in:? [0-9.]+[^ ]*s\\.$", "in T.", l)
  expect_identical(no_times(readLines(f)), no_times(c(warn, out)))
})

test_that("a progress line logged on a worker thread arrives once", {
  # the exhaustive search reports its progress from the workers
  set.seed(5)
  x <- matrix(rnorm(100200 * 2), ncol = 2)
  out <- capture.output(invisible(rs_approx_nearest_neighbours(x, 2L, "exhaustive", list(), 1L, 1L)))
  # the count is that of the block whose end crossed 100_000
  progress <- grep("Processed", out, value = TRUE)
  expect_length(progress, 1)
  expect_match(progress, "^  Processed 100_[0-9]{3} / 100_200 samples\\.$")
})
