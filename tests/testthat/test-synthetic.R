# Synthetic data sets: shapes, labels, determinism and refusals.

test_that("Swiss rolls have the roll's ranges and follow their seed", {
  x <- rs_data_swiss_roll(2000L, 0.05, 42L)
  expect_true(is.double(x) && identical(dim(x), c(2000L, 3L)))
  expect_true(all(x[, 2] >= -0.05 & x[, 2] < 21.05))
  radius <- sqrt(x[, 1]^2 + x[, 3]^2)
  expect_true(all(radius > 1.5 * pi - 0.1 & radius < 4.5 * pi + 0.1))
  expect_identical(rs_data_swiss_roll(2000L, 0.05, 42L), x)
  expect_false(identical(rs_data_swiss_roll(2000L, 0.05, 43L), x))

  expect_identical(rs_data_biased_swiss_roll(2000L, 0.05, 0, 42L), x)
  b <- rs_data_biased_swiss_roll(2000L, 0.05, 2, 42L)
  inner <- function(m) mean(sqrt(m[, 1]^2 + m[, 3]^2) < 2.5 * pi)
  expect_lt(inner(x), 0.4)
  expect_gt(inner(b), 0.6)

  expect_identical(dim(rs_data_swiss_roll(0L, 0, 1L)), c(0L, 3L))
  expect_error(rs_data_swiss_roll(10L, 0, 1L), "cannot sample empty range", fixed = TRUE)
  expect_error(rs_data_biased_swiss_roll(10L, -1, 1, 1L), "cannot sample empty range", fixed = TRUE)
  expect_error(rs_data_swiss_roll(10L, 1e308, 1L), "User function panicked: rs_data_swiss_roll", fixed = TRUE)
})

test_that("Gaussian clusters are labelled from 0 and separable", {
  res <- rs_data_clusters(5000L, 10L, 6L, 7L)
  expect_named(res, c("data", "clusters"))
  expect_identical(dim(res$data), c(5000L, 10L))
  expect_true(is.double(res$clusters))
  expect_setequal(unique(res$clusters), 0:5)
  # Each point's nearest cluster mean is its own.
  means <- rowsum(res$data, res$clusters) / as.vector(table(res$clusters))
  d2 <- outer(rowSums(res$data^2), rowSums(means^2), "+") - 2 * res$data %*% t(means)
  nearest <- max.col(-d2) - 1
  expect_gt(adjusted_rand(nearest, res$clusters), 0.95)
  expect_identical(rs_data_clusters(5000L, 10L, 6L, 7L), res)

  # k-means recovers them too, once it is built.
  km <- tryCatch(rs_k_means(res$data, 6L, list(), 1L, FALSE), error = function(e) {
    if (grepl("not built yet", conditionMessage(e), fixed = TRUE)) NULL else stop(e)
  })
  if (!is.null(km)) expect_gt(adjusted_rand(km$assignments, res$clusters), 0.9)

  empty <- rs_data_clusters(0L, 4L, 3L, 1L)
  expect_identical(dim(empty$data), c(0L, 4L))
  expect_length(empty$clusters, 0)
  expect_error(rs_data_clusters(5L, 2L, 0L, 1L), "cannot sample empty range", fixed = TRUE)
})

test_that("hierarchical clusters come in equal blocks of subgroups", {
  res <- rs_data_hierarchical(100L, 5L, 3L, 3L, 15, 2, 0.4, 1)
  expect_named(res, c("data", "supergroup", "subgroup"))
  expect_identical(dim(res$data), c(99L, 5L))
  expect_identical(res$subgroup, rep(as.double(0:8), each = 11))
  expect_identical(res$supergroup, res$subgroup %/% 3)
  expect_identical(rs_data_hierarchical(100L, 5L, 3L, 3L, 15, 2, 0.4, 1), res)

  expect_error(rs_data_hierarchical(10L, 2L, 0L, 3L, 15, 2, 0.4, 1), "must be at least 1", fixed = TRUE)
  expect_error(rs_data_hierarchical(10L, 2L, 2L, 2L, 0, 2, 0.4, 1), "cannot sample empty range", fixed = TRUE)
  expect_error(rs_data_hierarchical(10L, 2L, 2^40, 2^40, 15, 2, 0.4, 1), "too large", fixed = TRUE)
  expect_identical(dim(rs_data_hierarchical(3L, 2L, 2L, 2L, 15, 2, 0.4, 1)$data), c(0L, 2L))
})

test_that("trajectory presets give one label per branch", {
  sizes <- c(bifurcation = 6, linear = 3, combination = 4)
  for (topology in names(sizes)) {
    res <- rs_data_trajectory(120L, 8L, topology, NULL, 0.1, 3L)
    expect_named(res, c("data", "branches"))
    expect_identical(dim(res$data), c(120L, 8L))
    expect_identical(res$branches, rep(as.double(seq_len(sizes[[topology]]) - 1), each = 120 / sizes[[topology]]))
    expect_true(all(is.finite(res$data)))
  }
  expect_identical(rs_data_trajectory(120L, 8L, "Linear", NULL, 0.1, 3L),
                   rs_data_trajectory(120L, 8L, "linear", NULL, 0.1, 3L))
  expect_identical(rs_data_trajectory(120L, 8L, "no such layout", NULL, 0.1, 3L),
                   rs_data_trajectory(120L, 8L, "bifurcation", NULL, 0.1, 3L))
  expect_error(rs_data_trajectory(120L, 5L, "bifurcation", NULL, 0.1, 3L),
               "dim must be >= number of branches", fixed = TRUE)
})

test_that("custom trajectories are checked and ignore the topology", {
  tree <- list(parent = c(NA, 0L), split_at = c(0, 0.5), length = c(1, 2))
  res <- rs_data_trajectory(10L, 3L, "linear", tree, 0.1, 1L)
  expect_identical(res$branches, c(0, 0, 0, 0, 0, 1, 1, 1, 1, 1))
  expect_identical(rs_data_trajectory(10L, 3L, "anything", tree, 0.1, 1L), res)
  # Element names are matched as R's `$` does.
  partial <- list(parents = c(NA, 0L), split_at = c(0, 0.5), lengths = c(1, 2))
  expect_identical(rs_data_trajectory(10L, 3L, "linear", partial, 0.1, 1L), res)

  bad <- list(
    list(list(parent = c(NA, 0), split_at = c(0, 0.5), length = c(1, 2)), "'parent' must be an integer vector"),
    list(list(parent = c(NA, 0L), split_at = c(0L, 1L), length = c(1, 2)), "'split_at' must be a numeric vector"),
    list(list(parent = c(NA, 0L), split_at = c(0, 0.5), length = 1:2), "'length' must be a numeric vector"),
    list(list(parent = c(NA, 0L), split_at = c(0, 0.5)), "'length' must be a numeric vector"),
    list(list(parent = c(NA, 0L), split_at = c(0, 0.5, 1), length = c(1, 2)),
         "parent, split_at and length must have equal length"),
    list(list(parent = integer(0), split_at = double(0), length = double(0)), "at least one branch is required"),
    list(list(parent = c(NA, 1L), split_at = c(0, 0.5), length = c(1, 2)),
         "each parent must refer to an earlier branch"),
    list(list(parent = c(NA, -1L), split_at = c(0, 0.5), length = c(1, 2)),
         "each parent must refer to an earlier branch"),
    list(list(parent = c(NA, 0L), split_at = c(0, 0.5), length = c(0, 2)),
         "each branch length must be finite and greater than 0")
  )
  for (case in bad) {
    expect_error(rs_data_trajectory(10L, 3L, "linear", case[[1]], 0.1, 1L), case[[2]], fixed = TRUE)
  }
  # One dimension leaves no room for a bend; the data stay finite.
  line <- rs_data_trajectory(20L, 1L, "", list(parent = NA_integer_, split_at = 0, length = 1), 0.1, 1L)
  expect_true(all(is.finite(line$data)))
})
