# Precision choice of the embedding routines, observed through rs_umap_from_knn
# with zero epochs (the random start comes back unchanged).

ring_knn <- function(n) {
  i <- seq_len(n)
  list(k = 2L, indices = as.integer(rbind((i %% n) + 1L, ((i - 2L) %% n) + 1L)), dist = rep(1, 2 * n))
}
params <- list(n_epochs = 0L, init = "random", optimiser = "sgd", knn_method = "exhaustive")
embed <- function(x, precision, verbose = 0) {
  rs_umap_from_knn(x, ring_knn(nrow(x)), 2, 0.1, 1, 2, params, 7, precision, verbose)
}
# The console lines of a call that are about the precision (the driver's own
# stage lines reach the console too).
console_lines <- function(expr) {
  out <- capture.output(value <- expr)
  grep("precision", out, value = TRUE)
}

test_that("NULL chooses 64-bit exactly above 100000 rows", {
  set.seed(3)
  x <- matrix(rnorm(100001 * 2), ncol = 2)
  expect_equal(console_lines(embed(x, NULL, 2)), "Higher precision (fp64) path chosen.")
  expect_equal(console_lines(embed(x[-1, ], NULL, 2)), "Lower precision (fp32) path chosen.")
})

test_that("NA warns once and runs like TRUE; verbose other than 2 prints no precision line", {
  set.seed(4)
  x <- matrix(rnorm(300 * 3), ncol = 3)
  warnings_seen <- character(0)
  res_na <- withCallingHandlers(embed(x, NA),
    warning = function(w) {
      warnings_seen <<- c(warnings_seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_equal(warnings_seen, "'use_high_precision' is NA. Function will assume 'TRUE'.")
  expect_identical(res_na, embed(x, TRUE))
  expect_length(console_lines(embed(x, TRUE, 3)), 0)
  expect_length(console_lines(embed(x, FALSE, 1)), 0)
  expect_equal(console_lines(embed(x, FALSE, 2)), "Lower precision (fp32) path chosen.")
})

test_that("both precisions agree up to rounding and the input is never written", {
  set.seed(5)
  x <- matrix(rnorm(500 * 4), ncol = 4)
  before <- x + 0
  hi <- embed(x, TRUE)
  lo <- embed(x, FALSE)
  expect_identical(x, before)
  expect_equal(dim(hi), c(500L, 2L))
  expect_equal(lo, hi, tolerance = 1e-6)
})

test_that("a warning or $ of the user's workspace does not replace the package's", {
  # in a child process: the masks live in its global environment
  out <- run_in_child("
    x <- matrix(seq(0, 1, length.out = 60), 20)
    knn <- list(k = 2L, indices = as.integer(rbind((1:20 %% 20) + 1L, ((1:20 - 2L) %% 20) + 1L)), dist = rep(1, 40))
    traj <- list(parent = c(NA, 0L), split_at = c(0, 0.5), length = c(1, 2))
    p <- list(n_epochs = 0L, init = 'random', optimiser = 'sgd')
    calls <- function() list(
      umap = rs_umap_from_knn(x, knn, 2, 0.1, 1, 2, p, 7, TRUE, 0),
      traj = rs_data_trajectory(30, 4, 'linear', traj, 0.1, 3))
    before <- calls()
    assign('warning', function(...) cat('mine\\n'), envir = globalenv())
    assign('$', function(x, name) stop('masked $'), envir = globalenv())
    seen <- character(0)
    na <- withCallingHandlers(rs_umap_from_knn(x, knn, 2, 0.1, 1, 2, p, 7, NA, 0),
      warning = function(w) {
        seen <<- c(seen, conditionMessage(w))
        invokeRestart('muffleWarning')
      })
    list(same = identical(before, calls()), na_like_true = identical(na, before[['umap']]), seen = seen)")
  expect_identical(out$result, list(same = TRUE, na_like_true = TRUE,
                                    seen = "'use_high_precision' is NA. Function will assume 'TRUE'."))
  expect_false(any(out$stdout == "mine"))
})
