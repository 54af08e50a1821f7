# Cluster metrics against plain R computations.

test_that("rs_ari equals mclust's adjusted Rand index", {
  set.seed(4)
  for (i in 1:5) {
    a <- sample(0:5, 500, replace = TRUE)
    b <- ifelse(runif(500) < 0.6, a, sample(0:7, 500, replace = TRUE))
    expect_equal(rs_ari(a, b), mclust::adjustedRandIndex(a, b), tolerance = 1e-12)
    # categories are matched by value only
    expect_identical(rs_ari(a, b), rs_ari(c(7L, -3L, 100L, NA, 2L, 0L)[a + 1], b))
  }
  expect_equal(rs_ari(c(0L, 0L, 1L, 1L), c(0L, 1L, 0L, 1L)), -0.5, tolerance = 1e-12)
  expect_identical(rs_ari(integer(0), integer(0)), 1)
  expect_identical(rs_ari(3L, 9L), 1)
  expect_identical(rs_ari(rep(0L, 10), rep(4L, 10)), 1)
  expect_identical(rs_ari(0:9, 10:19), 1)
  expect_error(rs_ari(1:3, 1:4), "must have the same length (got 3 and 4)", fixed = TRUE)
})

brute_silhouette <- function(x, lab) {
  d2 <- as.matrix(stats::dist(x))^2
  sapply(seq_len(nrow(x)), function(i) {
    own <- lab == lab[i]
    if (sum(own) < 2) return(0)
    a <- sum(d2[i, own]) / (sum(own) - 1)
    b <- min(sapply(setdiff(unique(lab), lab[i]), function(c) mean(d2[i, lab == c])))
    (b - a) / max(a, b)
  })
}

test_that("rs_silhouette_score equals a brute-force silhouette on squared distances", {
  set.seed(7)
  x <- matrix(rnorm(300 * 5), 300) + rep(c(0, 3, 6), each = 100)
  lab <- rep(c(0L, 1L, 2L), each = 100)
  lab[1] <- 5L  # a singleton scores 0; label 3 and 4 are empty clusters
  res <- rs_silhouette_score(x, lab)
  expect_named(res, c("mean_silhouette", "silhouette_scores"))
  ref <- brute_silhouette(x, lab)
  expect_equal(res$silhouette_scores, ref, tolerance = 1e-9)
  expect_equal(res$mean_silhouette, mean(ref), tolerance = 1e-9)
  expect_identical(res$silhouette_scores[1], 0)
  # large label values cost nothing and change nothing
  big <- rs_silhouette_score(x, ifelse(lab == 2L, 1000000000L, lab))
  expect_equal(big$silhouette_scores, res$silhouette_scores, tolerance = 1e-12)
  # the worked example: squared distances, not distances
  s <- rs_silhouette_score(matrix(c(0, 1, 10, 11)), c(0L, 0L, 1L, 1L))
  expect_equal(s$silhouette_scores[1], 109.5 / 110.5, tolerance = 1e-12)
  # fewer than two clusters leave the silhouette undefined
  expect_error(rs_silhouette_score(x, rep(3L, 300)), "at least two non-empty clusters (found 1)", fixed = TRUE)
  expect_error(rs_silhouette_score(x[0, ], integer(0)), "at least two non-empty clusters (found 0)", fixed = TRUE)
  # coinciding rows in two clusters: both mean distances are 0, the score 0
  expect_identical(rs_silhouette_score(matrix(1, 4, 2), c(0L, 0L, 1L, 1L))$silhouette_scores, rep(0, 4))
  expect_error(rs_silhouette_score(x, lab[-1]), "cluster_membership has 299 labels but data has 300 rows",
               fixed = TRUE)
  expect_error(rs_silhouette_score(x, c(-1L, lab[-1])), "non-negative", fixed = TRUE)
  expect_error(rs_silhouette_score(x, c(NA, lab[-1])), "must not hold NA", fixed = TRUE)
})

test_that("rs_inertia equals the sum of squared distances to the centroids", {
  set.seed(9)
  x <- matrix(rnorm(500 * 4), 500)
  cen <- matrix(rnorm(6 * 4), 6)
  lab <- sample(0:5, 500, replace = TRUE)
  expect_equal(rs_inertia(x, cen, lab), r_inertia(x, cen, lab), tolerance = 1e-12)
  expect_identical(rs_inertia(cen, cen, 0:5), 0)
  expect_identical(rs_inertia(matrix(c(0, 2, 0, 0), 2), matrix(c(1, 0), 1), c(0L, 0L)), 2)
  expect_error(rs_inertia(x, cen[, 1:3], lab), "centroids have 3 columns but data has 4", fixed = TRUE)
  expect_error(rs_inertia(x, cen, replace(lab, 10, 6L)), "holds label 6 (row 10)", fixed = TRUE)
  expect_error(rs_inertia(x, cen, lab[1:10]), "has 10 labels but data has 500 rows", fixed = TRUE)
  expect_error(rs_inertia(x, cen, replace(lab, 2, NA)), "must not hold NA", fixed = TRUE)
})
