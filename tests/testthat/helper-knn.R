# Neighbour searches and their recall, shared by the index tests.

knn <- function(x, k, method, params = list(), seed = 42L, verbose = 0L) {
  res <- rs_approx_nearest_neighbours(x, as.integer(k), method, params, as.integer(seed), as.integer(verbose))
  res$indices <- matrix(res$indices, ncol = k, byrow = TRUE)
  res$dist <- matrix(res$dist, ncol = k, byrow = TRUE)
  res
}

# Share of the reference neighbours found, row by row.
recall_vs <- function(got, ref) {
  hits <- vapply(seq_len(nrow(ref)), function(i) length(intersect(got[i, ], ref[i, ])), numeric(1))
  sum(hits) / length(ref)
}

# As recall_vs, but a neighbour missing from the reference row also counts
# when its distance ties the reference's k-th within float rounding.
recall_with_ties <- function(got, ref) {
  k <- ncol(ref$indices)
  hits <- vapply(seq_len(nrow(ref$indices)), function(i) {
    extra <- !(got$indices[i, ] %in% ref$indices[i, ])
    sum(!extra) + sum(got$dist[i, extra] <= ref$dist[i, k] * (1 + 1e-4))
  }, numeric(1))
  sum(hits) / length(ref$indices)
}
