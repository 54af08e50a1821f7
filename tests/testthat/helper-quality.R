# Quality measures for embeddings, shared by the tests.

# Trustworthiness at k: 1 for an embedding whose k nearest neighbours are all
# among the k nearest neighbours in the original space.
trustworthiness <- function(x, y, k) {
  n <- nrow(x)
  dx <- as.matrix(stats::dist(x))
  dy <- as.matrix(stats::dist(y))
  diag(dx) <- Inf
  diag(dy) <- Inf
  penalty <- 0
  for (i in seq_len(n)) {
    rank_x <- integer(n)
    rank_x[order(dx[i, ])] <- seq_len(n)
    nn_y <- order(dy[i, ])[seq_len(k)]
    r <- rank_x[nn_y]
    penalty <- penalty + sum(pmax(r - k, 0))
  }
  1 - 2 / (n * k * (2 * n - 3 * k - 1)) * penalty
}

# Adjusted Rand index of two labelings.
adjusted_rand <- function(a, b) {
  tab <- table(a, b)
  comb2 <- function(v) sum(v * (v - 1) / 2)
  s_ij <- comb2(tab)
  s_a <- comb2(rowSums(tab))
  s_b <- comb2(colSums(tab))
  expected <- s_a * s_b / comb2(length(a))
  (s_ij - expected) / ((s_a + s_b) / 2 - expected)
}

# Well-separated Gaussian blobs with their labels.
gaussian_blobs <- function(n, p, centres = 3, sd = 1, separation = 10, seed = 1) {
  set.seed(seed)
  labels <- rep(seq_len(centres), length.out = n)
  mu <- matrix(stats::rnorm(centres * p, sd = separation), centres, p)
  x <- mu[labels, , drop = FALSE] + matrix(stats::rnorm(n * p, sd = sd), n, p)
  list(x = x, labels = labels)
}

# Share of each point's k nearest neighbours in x that are also among its k
# nearest neighbours in y (exact Euclidean neighbours, computed in blocks).
knn_preservation <- function(x, y, k = 10) {
  nn <- function(m) {
    n <- nrow(m)
    sq <- rowSums(m^2)
    out <- matrix(0L, n, k)
    for (lo in seq(1, n, by = 500)) {
      rows <- lo:min(n, lo + 499)
      d <- outer(sq[rows], sq, "+") - 2 * m[rows, , drop = FALSE] %*% t(m)
      d[cbind(seq_along(rows), rows)] <- Inf
      out[rows, ] <- t(apply(d, 1, function(r) order(r)[seq_len(k)]))
    }
    out
  }
  a <- nn(as.matrix(x))
  b <- nn(as.matrix(y))
  mean(vapply(seq_len(nrow(a)), function(i) length(intersect(a[i, ], b[i, ])), numeric(1))) / k
}
