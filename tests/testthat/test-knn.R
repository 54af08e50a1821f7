# Neighbour search: exact answers of the exhaustive index against brute
# force, the shape of the returned list, and the process-level messages.

knn_rows <- function(res, n) matrix(res$indices, nrow = n, byrow = TRUE)
dist_rows <- function(res, n) matrix(res$dist, nrow = n, byrow = TRUE)

brute_force <- function(x, metric) {
  d <- switch(metric,
    euclidean = as.matrix(stats::dist(x)),
    manhattan = as.matrix(stats::dist(x, method = "manhattan")),
    cosine = {
      xn <- x / sqrt(rowSums(x^2))
      1 - tcrossprod(xn)
    }
  )
  diag(d) <- Inf
  unname(d)
}

expect_exact_knn <- function(x, k, metric) {
  n <- nrow(x)
  res <- rs_approx_nearest_neighbours(x, k, "exhaustive", list(dist_metric = metric), 1L, 0L)
  expect_named(res, c("indices", "dist", "k", "n"))
  expect_type(res$indices, "integer")
  expect_identical(res$k, as.double(k))
  expect_identical(res$n, as.double(n))
  expect_length(res$indices, n * k)
  idx <- knn_rows(res, n)
  dst <- dist_rows(res, n)
  expect_true(all(idx >= 0 & idx < n))
  expect_false(any(idx == (seq_len(n) - 1L)))  # never the point itself
  bf <- brute_force(x, metric)
  truth_idx <- t(apply(bf, 1, function(r) order(r)[seq_len(k)] - 1L))
  truth_dst <- t(apply(bf, 1, function(r) sort(r)[seq_len(k)]))
  expect_equal(dst, truth_dst, tolerance = 1e-4)
  # neighbour sets agree up to exchanges among (near) ties
  same <- vapply(seq_len(n), function(i) setequal(idx[i, ], truth_idx[i, ]), logical(1))
  expect_gt(mean(same), 0.99)
  # every returned distance is the true distance of that pair
  got <- bf[cbind(rep(seq_len(n), each = k), as.vector(t(idx)) + 1L)]
  expect_equal(as.vector(t(dst)), got, tolerance = 1e-4)
}

test_that("exhaustive search is exact for every metric, small and large", {
  set.seed(11)
  centres <- matrix(rnorm(5 * 20, sd = 4), 5)
  big <- centres[sample(5, 2000, TRUE), ] + matrix(rnorm(2000 * 20), 2000)
  small <- matrix(rnorm(60 * 20), 60)
  for (metric in c("euclidean", "cosine", "manhattan")) {
    expect_exact_knn(small, 7L, metric)
    expect_exact_knn(big, 15L, metric)
  }
})

test_that("large feature offsets stay exact in single precision", {
  set.seed(12)
  # coordinates on the single-precision grid near 1e4, so the brute force
  # sees exactly the data the search sees
  x <- round((matrix(rnorm(1500 * 8), 1500) + 1e4) * 1024) / 1024
  expect_exact_knn(x, 10L, "euclidean")
})

test_that("k = 0 gives empty rows, k >= n and column-less data are refused", {
  x <- matrix(rnorm(30), 10)
  res <- rs_approx_nearest_neighbours(x, 0L, "exhaustive", list(), 1L, 0L)
  expect_length(res$indices, 0)
  expect_identical(res$n, 10)
  expect_error(rs_approx_nearest_neighbours(x, 10L, "exhaustive", list(), 1L, 0L), "must be less than")
  res9 <- rs_approx_nearest_neighbours(x, 9L, "exhaustive", list(), 1L, 0L)
  expect_length(res9$indices, 90)
  expect_error(rs_approx_nearest_neighbours(matrix(numeric(0), 5, 0), 2L, "exhaustive", list(), 1L, 0L),
               "Empty data")
  expect_length(rs_approx_nearest_neighbours(x, 3L, "kmknn", list(), 1L, 0L)$indices, 30)
})

# Runs `code` in a fresh R process with the given environment; returns its
# result, standard output and standard error.
run_child <- function(code, env = character()) {
  script <- tempfile(fileext = ".R")
  out_rds <- tempfile(fileext = ".rds")
  stdout_file <- tempfile()
  stderr_file <- tempfile()
  writeLines(c("suppressPackageStartupMessages(library(quorvex))",
               sprintf("res <- local({%s})", code),
               sprintf("saveRDS(res, %s)", deparse(out_rds))), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- system2(rscript, c("--vanilla", script), env = c(paste0("R_LIBS=", Sys.getenv("R_LIBS")), env),
                    stdout = stdout_file, stderr = stderr_file)
  list(status = status,
       result = if (file.exists(out_rds)) readRDS(out_rds) else NULL,
       stdout = readLines(stdout_file, warn = FALSE),
       stderr = readLines(stderr_file, warn = FALSE))
}

child_search <- 'set.seed(5); x <- matrix(rnorm(900 * 16), 900)
  rs_approx_nearest_neighbours(x, 12L, "exhaustive", list(dist_metric = "euclidean"), 1L, 0L)'

test_that("every instruction-set level and thread count finds the same neighbours", {
  ref <- run_child(child_search, "PINDREL_SIMD=scalar")
  expect_identical(ref$stderr, character(0))
  for (env in c("PINDREL_SIMD=sse", "PINDREL_SIMD=avx2", "PINDREL_SIMD=avx512",
                "QUORVEX_NUM_THREADS=1", "QUORVEX_NUM_THREADS=5")) {
    got <- run_child(child_search, env)
    expect_identical(got$result$indices, ref$result$indices, info = env)
    expect_equal(got$result$dist, ref$result$dist, tolerance = 1e-5, info = env)
  }
})

test_that("instruction-set override messages go to standard error", {
  got <- run_child(child_search, "PINDREL_SIMD=AVX-2")
  expect_length(got$stderr, 1)
  expect_match(got$stderr, "^PINDREL_SIMD: unknown level avx-2, using (Scalar|Sse|Avx2|Avx512)$")
  expect_length(got$result$indices, 900 * 12)
  quiet <- run_child(child_search, "PINDREL_SIMD=   ")
  expect_identical(quiet$stderr, character(0))
})

test_that("fallback warnings are printed on standard output", {
  got <- run_child('x <- matrix(c(0, 3, 0, 0, 4, 0), 3)
    rs_approx_nearest_neighbours(x, 1L, "exhaustive", list(dist_metric = "sqeuclidean"), 1L, 0L)')
  expect_identical(got$stdout,
                   "[WARNING] Weird string used for distance metric. Using default squared Euclidean distance")
  expect_equal(got$result$dist[2], 25)  # stays squared
  meth <- run_child('x <- matrix(rnorm(30), 10)
    tryCatch(rs_approx_nearest_neighbours(x, 2L, "Hsnw", list(), 1L, 0L), error = conditionMessage)')
  expect_identical(meth$stdout, "Unrecognised approximate nearest neighbour method provided: Hsnw. Default to KmKnn.")
  expect_length(meth$result$indices, 20)  # answered by kMkNN
})
