# t-SNE, den-SNE and DREAMS.

tsne_euclid <- list(dist_metric = "euclidean")

# The first 3000 Fashion-MNIST training images on 50 principal components,
# when the data set is installed.
fashion_3000 <- local({
  cache <- NULL
  function() {
    path <- "/usr/share/datasets/fashion-mnist/train-images-idx3-ubyte.gz"
    if (!file.exists(path)) return(NULL)
    if (is.null(cache)) {
      con <- gzfile(path, "rb")
      on.exit(close(con))
      readBin(con, "integer", n = 4, size = 4, endian = "big")
      v <- readBin(con, "integer", n = 3000 * 784, size = 1, signed = FALSE)
      x <- matrix(v, nrow = 3000, byrow = TRUE) / 255
      cache <<- stats::prcomp(x, rank. = 50)$x
    }
    cache
  }
})

test_that("t-SNE separates the clusters of rs_data_clusters", {
  d <- rs_data_clusters(3000L, 20L, 6L, 1L)
  y <- rs_tsne(d$data, 2L, 30, "bh", tsne_euclid, 42L, NULL, 0L)
  expect_equal(dim(y), c(3000L, 2L))
  centres <- apply(y, 2, function(col) tapply(col, d$clusters, mean))
  km <- stats::kmeans(y, centres)
  expect_gte(adjusted_rand(km$cluster, d$clusters), 0.95)
})

test_that("t-SNE keeps the local neighbourhoods of Fashion-MNIST; DREAMS adds the global layout", {
  x <- fashion_3000()
  skip_if(is.null(x), "Fashion-MNIST is not installed")
  bh <- rs_tsne(x, 2L, 30, "bh", tsne_euclid, 42L, NULL, 0L)
  keep_bh <- knn_preservation(x, bh)
  expect_gte(keep_bh, 0.51)
  qd <- rs_tsne(x, 2L, 30, "bh_qd", tsne_euclid, 42L, NULL, 0L)
  expect_gte(knn_preservation(x, qd), 0.50)
  dr <- rs_dreams(x, NULL, 2L, 30, "bh", tsne_euclid, 42L, NULL, 0L)
  expect_gte(knn_preservation(x, dr), keep_bh - 0.02)
  set.seed(5)
  s <- sample.int(3000, 1000)
  pca <- x[s, 1:2]
  rho <- function(y) stats::cor(as.vector(stats::dist(y[s, ])), as.vector(stats::dist(pca)), method = "spearman")
  expect_gte(rho(dr) - rho(bh), 0.1)
})

test_that("t-SNE starts, seeds and odd inputs", {
  x <- as.matrix(iris[, 1:4])
  y <- rs_tsne(x, 2L, 30, "bh", tsne_euclid, 1L, NULL, 0L)
  expect_equal(dim(y), c(150L, 2L))
  expect_true(all(is.finite(y)))
  start <- rs_tsne(x, 2L, 30, "bh", c(tsne_euclid, list(n_epochs = 0L)), 1L, NULL, 0L)
  expect_equal(unname(apply(start, 2, stats::sd)) * sqrt(149 / 150), c(0.01, 0.01), tolerance = 1e-4)
  p <- c(tsne_euclid, list(n_epochs = 200L))
  a <- rs_tsne(x, 2L, 20, "bh", p, 3L, NULL, 0L)
  expect_identical(rs_tsne(x, 2L, 20, "bh", p, 3L, NULL, 0L), a)
  expect_false(identical(rs_tsne(x, 2L, 20, "bh", c(p, list(init = "random")), 4L, NULL, 0L), a))
  expect_false(identical(rs_tsne(x, 2L, 20, "bh", c(p, list(init = "random")), 3L, NULL, 0L),
                         rs_tsne(x, 2L, 20, "bh", c(p, list(init = "random")), 4L, NULL, 0L)))
  # den-SNE without weight is t-SNE.
  expect_identical(rs_densne(x, 2L, 20, "bh", c(p, list(lambda = 0)), 3L, NULL, 0L), a)
})

test_that("perplexity, sizes and keys are checked before any work", {
  x <- as.matrix(iris[1:20, 1:4]) + seq_len(20) * 1e-3
  knn <- rs_approx_nearest_neighbours(as.matrix(iris[, 1:4]) + seq_len(150) * 1e-3, 15L, "exhaustive", tsne_euclid, 1L, 0L)
  kd <- list(k = 15L, indices = as.integer(knn$indices + 1L), dist = knn$dist)
  big <- as.matrix(iris[, 1:4]) + seq_len(150) * 1e-3
  expect_error(rs_tsne_from_knn(big, kd, 2L, 15, "bh", list(), 1L, NULL, 0L),
               "perplexity (15) must be strictly less than the kNN size (15)", fixed = TRUE)
  expect_equal(dim(rs_tsne_from_knn(big, kd, 2L, 14.5, "bh", list(n_epochs = 10L), 1L, NULL, 0L)), c(150L, 2L))
  expect_error(rs_tsne(x, 2L, 30, "bh", tsne_euclid, 1L, NULL, 0L), "kNN size (19)", fixed = TRUE)
  for (bad in c(-1, 0, NaN, Inf)) {
    expect_error(rs_tsne(x, 2L, bad, "bh", list(), 1L, NULL, 0L), "perplexity must be a finite number above 0, got",
                 fixed = TRUE)
    expect_error(rs_dreams_from_knn(big, kd, NULL, 2L, bad, "bh", list(), 1L, NULL, 0L), "perplexity must be a finite")
  }
  expect_error(rs_tsne(-1 * x, 2L, -1, "bh", list(), 1L, NULL, 0L), "got -1", fixed = TRUE)
  expect_error(rs_tsne(x[0, ], 2L, 5, "bh", list(), 1L, NULL, 0L), "Empty data was parsed through - upstream error?",
               fixed = TRUE)
  expect_error(rs_tsne(x, 3L, 5, "bh", list(), 1L, NULL, 0L),
               "At the moment, this tSNE implementation only supports n_dim = 2", fixed = TRUE)
  expect_error(rs_densne_from_knn(big, kd, 3L, 5, "bh", list(), 1L, NULL, 0L),
               "At the moment, this den-SNE implementation only supports n_dim = 2", fixed = TRUE)
  expect_error(rs_dreams(x, NULL, 3L, 5, "bh", list(), 1L, NULL, 0L), "tSNE only supports n_dim = 2. Chosen dim = 3",
               fixed = TRUE)
  keys <- list(list(n_epochs = -1L), list(early_exag_iter = -5L), list(max_depth = -1L), list(n_interp_points = -2L))
  for (k in keys) expect_error(rs_tsne(x, 2L, 5, "bh", k, 1L, NULL, 0L), names(k), fixed = TRUE)
  reals <- list(list(lr = 0), list(lr = NaN), list(theta = Inf), list(early_exag_factor = NaN), list(late_exag_factor = -Inf))
  for (k in reals) expect_error(rs_tsne(x, 2L, 5, "bh", k, 1L, NULL, 0L), paste0("'", names(k), "' must be a finite"),
                                fixed = TRUE)
  expect_error(rs_densne(x, 2L, 5, "bh", list(var_shift = -1), 1L, NULL, 0L), "den-SNE: var_shift must be", fixed = TRUE)
  expect_error(rs_densmap(x, 2L, 0.1, 1, 5L, list(var_shift = -1), 1L, NULL, 0L), "densMAP: var_shift must be", fixed = TRUE)
  expect_error(rs_dreams(x, NULL, 2L, 5, "bh", list(early_exag_factor = 0), 1L, NULL, 0L), "DREAMS: 'early_exag_factor'",
               fixed = TRUE)
})

test_that("den-SNE keeps density differences that t-SNE flattens", {
  set.seed(11)
  a <- matrix(stats::rnorm(8000, sd = 0.5), 1000)
  b <- matrix(stats::rnorm(8000, sd = 3), 1000) + matrix(c(25, rep(0, 7)), 1000, 8, byrow = TRUE)
  x <- rbind(a, b)
  spread_ratio <- function(y) {
    s <- function(m) mean(sqrt(rowSums(sweep(m, 2, colMeans(m))^2)))
    s(y[1001:2000, ]) / s(y[1:1000, ])
  }
  p <- c(tsne_euclid, list(n_epochs = 500L))
  ts <- rs_tsne(x, 2L, 30, "bh", p, 1L, NULL, 0L)
  dn <- rs_densne(x, 2L, 30, "bh", p, 1L, NULL, 0L)
  expect_gte(spread_ratio(dn) / spread_ratio(ts), 1.3)
  # Distances that are all equal leave no density signal.
  n <- 20
  ring <- list(k = 2L, indices = as.integer(t(cbind(c(2:n, 1), c(n, 1:(n - 1))))), dist = rep(1, 2 * n))
  expect_error(rs_densne_from_knn(matrix(stats::rnorm(n * 3), n), ring, 2L, 1.5, "bh", list(), 1L, NULL, 0L),
               "densMAP/den-SNE: the local radii have no spread - the density correlation is undefined", fixed = TRUE)
})

test_that("DREAMS follows a given reference and checks it", {
  x <- as.matrix(iris[, 1:4]) + seq_len(150) * 1e-3
  set.seed(2)
  ref <- cbind(stats::rnorm(150), stats::runif(150))
  y <- rs_dreams(x, ref, 2L, 20, "bh", c(tsne_euclid, list(lambda = 1, n_epochs = 300L)), 1L, NULL, 0L)
  expect_gte(min(diag(stats::cor(y, ref))), 0.9999)
  expect_equal(dim(rs_dreams(x, ref, 2L, 20, "bh", list(lambda = 1L, n_epochs = 5L), 1L, NULL, 0L)), c(150L, 2L))
  errs <- list(
    list(t(ref), list(), "DREAMS: reference embedding is 150 x 2, expected 2 x 150"),
    list(cbind(ref, 1), list(), "DREAMS: reference embedding is 3 x 150, expected 2 x 150"),
    list(ref[, 0], list(), "DREAMS: reference embedding is 0 x 0, expected 2 x 150"),
    list(ref[0, ], list(), "chunk size must be non-zero"),
    list(ref, list(lambda = 1.5), "DREAMS: lambda = 1.5 is invalid, it must lie in [0, 1]"),
    list(ref, list(lambda = -1L), "DREAMS: lambda = -1 is invalid"),
    list(matrix(1L, 150, 2), list(), "Type mismatch"),
    list(matrix(3, 150, 2), list(), "DREAMS: the reference embedding has no spread after centring"),
    list(replace(ref, 4, NaN), list(), "DREAMS: the reference embedding holds values that are not finite"))
  for (e in errs)
    expect_error(rs_dreams(x, e[[1]], 2L, 20, "bh", c(e[[2]], list(n_epochs = 5L)), 1L, NULL, 0L), e[[3]], fixed = TRUE)
})

test_that("progress lines, warnings and thread independence", {
  out <- run_in_child(paste(
    "x <- as.matrix(iris[, 1:4]) + seq_len(150) * 1e-3",
    "knn <- rs_approx_nearest_neighbours(x, 15L, 'exhaustive', list(dist_metric = 'euclidean'), 1L, 0L)",
    "kd <- list(k = 15L, indices = as.integer(knn$indices + 1L), dist = knn$dist)",
    "ref <- cbind(x[, 1], x[, 3])",
    "one <- function() list(rs_tsne(x, 2L, 20, 'bh', list(), 1L, NULL, 0L),",
    "  rs_dreams_from_knn(x, kd, ref, 2L, 5, 'bh', list(n_epochs = 300L), 1L, NULL, 0L))",
    "a <- one()",
    "cat('--texts\\n')",
    "invisible(rs_tsne(x, 2L, 30, 'bh', list(n_epochs = 101L), 1L, FALSE, 1L))",
    "invisible(rs_tsne(x, 2L, 5, 'foo', list(n_epochs = 1L, init = 'umap'), 1L, NULL, 0L))",
    "invisible(rs_densne(x, 2L, 5, 'bh', list(n_epochs = 1L), 1L, NULL, 1L))",
    "e <- tryCatch(rs_tsne(x, 2L, 5, 'FFT_3K_GPU', list(n_epochs = 1L), 1L, NULL, 0L), error = conditionMessage)",
    "cat(e, '\\n')",
    "invisible(rs_tsne(x, 2L, 5, 'bh', list(n_epochs = 1L), 1L, TRUE, 2L))",
    "invisible(rs_tsne_from_knn(x, kd, 2L, 5, 'bh', list(n_epochs = 1L), 1L, TRUE, 2L))",
    "invisible(rs_dreams(x, NULL, 2L, 5, 'bh', list(n_epochs = 1L), 1L, FALSE, 2L))",
    "a", sep = "\n"), env = "QUORVEX_NUM_THREADS=1")
  four <- run_in_child(paste(
    "x <- as.matrix(iris[, 1:4]) + seq_len(150) * 1e-3",
    "knn <- rs_approx_nearest_neighbours(x, 15L, 'exhaustive', list(dist_metric = 'euclidean'), 1L, 0L)",
    "kd <- list(k = 15L, indices = as.integer(knn$indices + 1L), dist = knn$dist)",
    "ref <- cbind(x[, 1], x[, 3])",
    "list(rs_tsne(x, 2L, 20, 'bh', list(), 1L, NULL, 0L),",
    "  rs_dreams_from_knn(x, kd, ref, 2L, 5, 'bh', list(n_epochs = 300L), 1L, NULL, 0L))", sep = "\n"),
    env = "QUORVEX_NUM_THREADS=4")
  expect_false(is.null(out$result))
  expect_identical(out$result, four$result)
  lines <- out$stdout[seq(which(out$stdout == "--texts") + 1, length(out$stdout))]
  epochs <- grep("^ Epoch [0-9]+/101 ", lines, value = TRUE)
  expect_equal(sub(" \\| Z = .*", "", epochs), c(" Epoch 0/101", " Epoch 50/101", " Epoch 100/101"))
  expect_true(all(grepl("^ Epoch [0-9]+/101 \\| Z = [0-9_]+$", epochs)))
  expect_true("Running kNN search (k=90) using kmknn..." %in% lines)
  expect_true("Unrecognised tSNE approximation provided: foo. Default to Barnes-Hut." %in% lines)
  expect_true("Unknown initialisation provided: umap. Defaulting to PCA." %in% lines)
  expect_true("Computing original local radii (lambda = 2.000)..." %in% lines)
  expect_true(any(grepl("tSNE optimiser 'FFT_3K_GPU' runs only through tsne_gpu()", lines, fixed = TRUE)))
  expect_true("Larger data set. Using high precision floats." %in% lines)
  expect_true("Large data set. Using higher precision floats." %in% lines)
  expect_true("Lower precision (fp32) path chosen." %in% lines)
})

test_that("the FFT gradients match Barnes-Hut's quality and do not depend on the thread count", {
  d <- rs_data_clusters(3000L, 20L, 6L, 1L)
  knn <- rs_approx_nearest_neighbours(d$data, 90L, "exhaustive", tsne_euclid, 1L, 0L)
  kd <- list(k = 90L, indices = as.integer(knn$indices + 1L), dist = knn$dist)
  bh <- rs_tsne_from_knn(d$data, kd, 2L, 30, "bh", list(), 42L, NULL, 0L)
  keep_bh <- knn_preservation(d$data, bh)
  for (approx in c("FFT", "fft_3k")) {
    y <- rs_tsne_from_knn(d$data, kd, 2L, 30, approx, list(), 42L, NULL, 0L)
    centres <- apply(y, 2, function(col) tapply(col, d$clusters, mean))
    expect_gte(adjusted_rand(stats::kmeans(y, centres)$cluster, d$clusters), 0.95)
    expect_gte(knn_preservation(d$data, y), keep_bh - 0.02)
  }
  x <- as.matrix(iris[, 1:4]) + seq_len(150) * 1e-3
  expect_equal(rs_tsne(x, 2L, 20, "fft", list(n_epochs = 0L), 1L, NULL, 0L),
               rs_tsne(x, 2L, 20, "bh", list(n_epochs = 0L), 1L, NULL, 0L))
  for (bad in c(0L, 11L))
    expect_error(rs_tsne(x, 2L, 20, "fft", list(n_interp_points = bad), 1L, NULL, 0L),
                 paste0("'n_interp_points' must be between 1 and 10, got ", bad), fixed = TRUE)
  code <- paste(
    "x <- as.matrix(iris[, 1:4]) + seq_len(150) * 1e-3",
    "knn <- rs_approx_nearest_neighbours(x, 15L, 'exhaustive', list(dist_metric = 'euclidean'), 1L, 0L)",
    "kd <- list(k = 15L, indices = as.integer(knn$indices + 1L), dist = knn$dist)",
    "p <- list(init = 'random', n_epochs = 300L)",
    "res <- list(rs_tsne_from_knn(x, kd, 2L, 5, 'fft', p, 1L, NULL, 0L), rs_tsne_from_knn(x, kd, 2L, 5, 'fft_3k', p, 1L, NULL, 0L))",
    "invisible(rs_tsne_from_knn(x, kd, 2L, 5, 'fft', list(n_epochs = 1L), 1L, NULL, 1L))",
    "invisible(rs_tsne_from_knn(x, kd, 2L, 5, 'fft_3k', list(n_epochs = 1L), 1L, NULL, 1L))",
    "res", sep = "\n")
  runs <- lapply(c(1, 3, 8), function(th) run_in_child(code, paste0("QUORVEX_NUM_THREADS=", th)))
  expect_false(is.null(runs[[1]]$result))
  expect_identical(runs[[2]]$result, runs[[1]]$result)
  expect_identical(runs[[3]]$result, runs[[1]]$result)
  lines <- runs[[1]]$stdout
  expect_true(any(grepl("^ Epoch 0/1 \\| Z = [0-9_]+ \\| n_boxes = 50$", lines)))
  expect_true("Optimising via FFT Interpolation-based t-SNE (1 epochs)..." %in% lines)
  expect_true("Optimising via three-kernel FFT Interpolation-based t-SNE (1 epochs)..." %in% lines)
})

test_that("the FFT gradients keep Fashion-MNIST's neighbourhoods, and DREAMS on them its global layout", {
  x <- fashion_3000()
  skip_if(is.null(x), "Fashion-MNIST is not installed")
  # The first 1000 images and 500 epochs keep this test short.
  x <- x[1:1000, ]
  knn <- rs_approx_nearest_neighbours(x, 90L, "exhaustive", tsne_euclid, 1L, 0L)
  kd <- list(k = 90L, indices = as.integer(knn$indices + 1L), dist = knn$dist)
  p <- list(n_epochs = 500L)
  keep_bh <- knn_preservation(x, rs_tsne_from_knn(x, kd, 2L, 30, "bh", p, 42L, NULL, 0L))
  pca_d <- as.vector(stats::dist(x[, 1:2]))
  rho <- function(y) stats::cor(as.vector(stats::dist(y)), pca_d, method = "spearman")
  for (approx in c("fft", "fft_3k")) {
    ts <- rs_tsne_from_knn(x, kd, 2L, 30, approx, p, 42L, NULL, 0L)
    keep <- knn_preservation(x, ts)
    expect_gte(keep, 0.58)
    expect_gte(keep, keep_bh - 0.02)
    dr <- rs_dreams_from_knn(x, kd, NULL, 2L, 30, approx, p, 42L, NULL, 0L)
    expect_gte(knn_preservation(x, dr), keep_bh - 0.02)
    expect_gte(rho(dr) - rho(ts), 0.1)
  }
})

test_that("den-SNE and DREAMS keep their effects with the FFT gradients", {
  # Half the points of the Barnes-Hut den-SNE test.
  set.seed(11)
  a <- matrix(stats::rnorm(4000, sd = 0.5), 500)
  b <- matrix(stats::rnorm(4000, sd = 3), 500) + matrix(c(25, rep(0, 7)), 500, 8, byrow = TRUE)
  x <- rbind(a, b)
  spread_ratio <- function(y) {
    s <- function(m) mean(sqrt(rowSums(sweep(m, 2, colMeans(m))^2)))
    s(y[501:1000, ]) / s(y[1:500, ])
  }
  p <- c(tsne_euclid, list(n_epochs = 500L))
  iris_x <- as.matrix(iris[, 1:4]) + seq_len(150) * 1e-3
  set.seed(2)
  ref <- cbind(stats::rnorm(150), stats::runif(150))
  for (approx in c("fft", "fft_3k")) {
    ts <- rs_tsne(x, 2L, 30, approx, p, 1L, NULL, 0L)
    dn <- rs_densne(x, 2L, 30, approx, p, 1L, NULL, 0L)
    expect_gte(spread_ratio(dn) / spread_ratio(ts), 1.3)
    y <- rs_dreams(iris_x, ref, 2L, 20, approx, c(tsne_euclid, list(lambda = 1, n_epochs = 300L)), 1L, NULL, 0L)
    expect_gte(min(diag(stats::cor(y, ref))), 0.9999)
  }
})
