# Eigenpairs that converge (or an announced PCA start) on curve-like graphs,
# and one rule for rows holding an infinite value in every neighbour index.

spiral <- function(n, seed) {
  set.seed(seed)
  t <- sort(stats::runif(n, 0, 3 * pi))
  list(x = cbind(t * cos(t), t * sin(t), stats::rnorm(n, sd = 0.05)), t = t)
}
curve_order <- function(t, y) abs(stats::cor(t, y[, 1], method = "spearman"))
spiral_params <- list(knn_method = "exhaustive", dist_metric = "euclidean")

# Runs the lines in a child with 4 threads, checks that no start fell back
# to PCA and returns the value of the last line.
start_in_child <- function(...) {
  child <- run_in_child(paste(..., sep = "\n"), c("QUORVEX_NUM_THREADS=4"))
  expect_false(any(grepl(fallback_line, child$stdout)))
  child$result
}
fallback_line <- "^Spectral initialisation did not converge \\(largest residual [0-9.e-]+\\); using PCA initialisation instead\\.$"

test_that("the spectral start orders a 3000-point spiral along its curve and a full run keeps it", {
  s <- spiral(3000, 1)
  start <- rs_umap(s$x, 2L, 0.1, 1, 10L, c(spiral_params, list(n_epochs = 0L)), 42L, NULL, 0L)
  expect_gte(curve_order(s$t, start), 0.95)
  full <- rs_umap(s$x, 2L, 0.1, 1, 10L, spiral_params, 42L, NULL, 0L)
  expect_gte(curve_order(s$t, full), 0.85)
})

test_that("long curves and branching trajectories get converged spectral starts", {
  # A 20000-point spiral, and six branches of a trajectory (10000 points),
  # where the branch purity of the start is the share of points whose 10
  # nearest start neighbours mostly share their branch (the same figure of
  # the input itself is about 0.76: branches meet at their junctions).
  res <- start_in_child(
    "set.seed(2); t <- sort(runif(20000, 0, 3 * pi))",
    "x <- cbind(t * cos(t), t * sin(t), rnorm(20000, sd = 0.05))",
    "p <- list(knn_method = 'exhaustive', dist_metric = 'euclidean', n_epochs = 0L)",
    "y <- rs_umap(x, 2L, 0.1, 1, 10L, p, 42L, NULL, 3L)",
    "tr <- rs_data_trajectory(10000L, 10L, 'bifurcation', NULL, 0.1, 1L)",
    "z <- rs_umap(tr$data, 2L, 0.1, 1, 15L, p, 42L, NULL, 3L)",
    "nn <- rs_approx_nearest_neighbours(z, 10L, 'exhaustive', list(dist_metric = 'euclidean'), 1L, 0L)",
    "idx <- matrix(nn$indices, ncol = 10, byrow = TRUE) + 1L",
    "b <- tr$branches",
    "list(rho = abs(cor(t, y[, 1], method = 'spearman')), branches = length(unique(b)),",
    "     purity = mean(rowMeans(matrix(b[idx], ncol = 10) == b) > 0.5))")
  expect_gte(res$rho, 0.95)
  expect_equal(res$branches, 6L)
  expect_gte(res$purity, 0.6)
})

test_that("a mixture of 100 separated clusters starts spectrally, component by component", {
  res <- start_in_child(
    "set.seed(7); n <- 100000",
    "centres <- matrix(rnorm(100 * 50, sd = 20), 100)",
    "x <- centres[rep(1:100, length.out = n), ] + matrix(rnorm(n * 50), n)",
    "y <- rs_umap(x, 2L, 0.1, 1, 15L, list(n_epochs = 0L), 42L, NULL, 3L)",
    "list(finite = all(is.finite(y)), spread = apply(y, 2, sd))")
  expect_true(res$finite)
  expect_true(all(res$spread > 1))  # scaled to a largest coordinate of 10
})

test_that("a row holding an infinite value gets the exhaustive answer from every index", {
  set.seed(5)
  x <- matrix(stats::rnorm(60 * 5), 60)
  x[7, 1] <- Inf
  x[31, 4] <- -Inf
  get <- function(method, k) {
    r <- rs_approx_nearest_neighbours(x, k, method, list(dist_metric = "euclidean"), 1L, 0L)
    list(indices = matrix(r$indices, ncol = k, byrow = TRUE), dist = matrix(r$dist, ncol = k, byrow = TRUE))
  }
  for (k in c(5L, 59L)) {
    ref <- get("exhaustive", k)
    expect_true(all(is.infinite(ref$dist[7, seq_len(min(k, 58))])))
    for (method in c("kmknn", "ivf")) {
      got <- get(method, k)
      for (row in c(7, 31)) {
        expect_identical(got$indices[row, ], ref$indices[row, ], info = paste(method, k, row))
        expect_identical(got$dist[row, ], ref$dist[row, ], info = paste(method, k, row))
      }
      if (method == "kmknn") {
        expect_identical(got$indices, ref$indices, info = paste(method, k))
        expect_equal(got$dist, ref$dist, tolerance = 1e-5, info = paste(method, k))
      }
    }
  }
})
