# ForceAtlas2: layouts of data sets, of neighbour lists and of edge lists.

# A plain R version of the layout loop with exact repulsion (theta = 0).
fa2_reference <- function(from, to, weight, n, init, p) {
  W <- matrix(0, n, n)
  for (e in seq_along(from)) if (from[e] != to[e]) {
    W[from[e], to[e]] <- weight[e]
    W[to[e], from[e]] <- weight[e]
  }
  has_edge <- W != 0
  mass <- rowSums(has_edge) + 1
  Wp <- W
  Wp[has_edge] <- W[has_edge]^p$edge_weight_influence
  coef <- if (p$dissuade_hubs) mean(mass) else 1
  pos <- init
  f_old <- matrix(0, n, 2)
  speed <- 1
  eff <- 1
  est <- 0.05 * sqrt(n)
  min_jt <- sqrt(est)
  for (e in seq_len(p$n_epochs)) {
    f <- matrix(0, n, 2)
    for (i in seq_len(n)) {
      v <- -sweep(pos, 2, pos[i, ])  # p_i - p_j
      d2 <- rowSums(v^2)
      keep <- d2 > 1e-12
      rep <- colSums(v[keep, , drop = FALSE] * mass[keep] / d2[keep])
      fi <- p$scaling_ratio * mass[i] * rep
      pi <- pos[i, ]
      if (p$strong_gravity) {
        fi <- fi - p$scaling_ratio * mass[i] * p$gravity * pi
      } else if (sum(pi^2) > 0) {
        fi <- fi - p$gravity * mass[i] * pi / sqrt(sum(pi^2))
      }
      nb <- which(has_edge[i, ])
      a <- c(0, 0)
      for (j in nb) {
        dv <- pi - pos[j, ]
        w <- Wp[i, j]
        if (p$lin_log) {
          d <- sqrt(sum(dv^2))
          w <- if (d == 0) 0 else w * log(1 + d) / d
        }
        a <- a + w * dv
      }
      cf <- if (p$dissuade_hubs) coef / mass[i] else coef
      f[i, ] <- fi - cf * a
    }
    swing <- sum(mass * sqrt(rowSums((f_old - f)^2)))
    traction <- sum(mass * sqrt(rowSums((f_old + f)^2)) / 2)
    if (swing != 0) {
      jt <- p$jitter_tolerance * min_jt
      if (traction > 0) {
        jt <- p$jitter_tolerance * max(min_jt, min(10, est * traction / n^2))
        if (swing / traction > 2) {
          if (eff > 0.05) eff <- eff * 0.5
          jt <- max(jt, p$jitter_tolerance)
        }
      }
      target <- jt * eff * traction / swing
      if (swing > jt * traction) {
        if (eff > 0.05) eff <- eff * 0.7
      } else if (speed < 1000) {
        eff <- eff * 1.3
      }
      speed <- speed + min(target - speed, 0.5 * speed)
    }
    factor <- speed / (1 + sqrt(speed * mass * sqrt(rowSums((f - f_old)^2))))
    pos <- pos + factor * f
    f_old <- f
  }
  pos
}

fa2_defaults <- list(n_epochs = 1L, scaling_ratio = 2, gravity = 1, edge_weight_influence = 1, jitter_tolerance = 1,
                     theta = 0, strong_gravity = FALSE, lin_log = FALSE, dissuade_hubs = FALSE)

test_that("exact repulsion matches a plain implementation of the layout loop", {
  set.seed(3)
  n <- 40
  pairs <- t(combn(n, 2))
  pairs <- pairs[sample(nrow(pairs), 120), ]
  w <- runif(nrow(pairs), 0.5, 2)
  init <- matrix(runif(2 * n, -10, 10), n, 2)
  cases <- list(list(), list(lin_log = TRUE), list(strong_gravity = TRUE), list(dissuade_hubs = TRUE),
                list(edge_weight_influence = 0.5))
  for (case in cases) for (epochs in c(1L, 2L)) {
    p <- utils::modifyList(fa2_defaults, c(case, list(n_epochs = epochs)))
    got <- rs_forceatlas2_from_graph(pairs[, 1], pairs[, 2], w, n, init, p, 1L, TRUE, 0L)
    want <- fa2_reference(pairs[, 1], pairs[, 2], w, n, init, p)
    expect_equal(got, want, tolerance = 1e-9, label = paste(names(case), epochs))
  }
  # no epochs: the start comes back unchanged
  expect_identical(rs_forceatlas2_from_graph(pairs[, 1], pairs[, 2], w, n, init, list(n_epochs = 0L), 1L, TRUE, 0L),
                   init)
})

test_that("layouts separate known structure", {
  # two 20-cliques joined by one edge
  clique <- function(off) { p <- t(combn(20, 2)) + off; p }
  edges <- rbind(clique(0), clique(20), c(1, 21))
  y <- rs_forceatlas2_from_graph(as.integer(edges[, 1]), as.integer(edges[, 2]), rep(1, nrow(edges)), 40L, NULL,
                                 list(), 7L, TRUE, 0L)
  grp <- rep(1:2, each = 20)
  cen <- rbind(colMeans(y[grp == 1, ]), colMeans(y[grp == 2, ]))
  spread <- mean(sqrt(rowSums((y - cen[grp, ])^2)))
  expect_gt(sqrt(sum((cen[1, ] - cen[2, ])^2)) / spread, 10)

  cl <- rs_data_clusters(5000L, 20L, 5L, 1L)
  lay <- rs_forceatlas2(cl$data, 15L, list(), 42L, NULL, 0L)
  expect_equal(dim(lay), c(5000L, 2L))
  centres <- apply(lay, 2, function(v) tapply(v, cl$clusters, mean))
  km <- stats::kmeans(lay, centres)
  expect_gte(adjusted_rand(km$cluster, cl$clusters), 0.99)
})

test_that("Barnes-Hut repulsion stays close to the exact one", {
  cl <- rs_data_clusters(500L, 20L, 5L, 1L)
  nn <- rs_approx_nearest_neighbours(cl$data, 15L, "exhaustive", list(dist_metric = "euclidean"), 1L, 0L)
  from <- rep(seq_len(500), each = 15)
  to <- nn$indices + 1L
  key <- paste(pmin(from, to), pmax(from, to))
  keep <- !duplicated(key)
  set.seed(1)
  init <- matrix(runif(1000, -10, 10), 500, 2)
  run <- function(theta) rs_forceatlas2_from_graph(as.integer(from[keep]), as.integer(to[keep]), rep(1, sum(keep)),
                                                   500L, init, list(theta = theta), 1L, TRUE, 0L)
  expect_gte(cor(as.vector(dist(run(1.2))), as.vector(dist(run(0)))), 0.95)
})

test_that("a precomputed list gives the layout of the search, and runs repeat exactly", {
  b <- gaussian_blobs(300, 10, centres = 3)
  nn <- rs_approx_nearest_neighbours(b$x, 15L, "exhaustive", list(dist_metric = "cosine"), 1L, 0L)
  knn <- list(k = 15L, indices = nn$indices + 1L, dist = nn$dist)
  params <- list(knn_method = "exhaustive", n_epochs = 100L)
  # the search runs in 32-bit like rs_approx_nearest_neighbours on the 32-bit path
  a <- rs_forceatlas2(b$x, 15L, params, 5L, FALSE, 0L)
  expect_true(all(is.finite(a)))
  expect_identical(rs_forceatlas2_from_knn(b$x, knn, 15L, params, 5L, FALSE, 0L), a)
  expect_identical(rs_forceatlas2(b$x, 15L, params, 5L, FALSE, 0L), a)
  f64 <- rs_forceatlas2(b$x, 15L, params, 5L, TRUE, 0L)
  expect_identical(rs_forceatlas2(b$x, 15L, params, 5L, TRUE, 0L), f64)
})

test_that("results do not depend on the thread count", {
  code <- paste(
    "set.seed(2); x <- matrix(rnorm(3000), 300, 10);",
    "list(a = rs_forceatlas2(x, 10L, list(knn_method = 'exhaustive', n_epochs = 60L), 3L, NULL, 0L),",
    "     b = rs_forceatlas2(x, 10L, list(knn_method = 'exhaustive', n_epochs = 60L), 3L, TRUE, 0L))")
  one <- run_in_child(code, c("QUORVEX_NUM_THREADS=1"))$result
  four <- run_in_child(code, c("QUORVEX_NUM_THREADS=4"))$result
  expect_false(is.null(one))
  expect_identical(one, four)
})

test_that("refusals carry their texts", {
  e <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
  g <- function(params, prec = TRUE, from = 1:2, to = 2:3, w = c(1, 2), n = 3L, init = NULL)
    e(rs_forceatlas2_from_graph(as.integer(from), as.integer(to), w, n, init, params, 1L, prec, 0L))
  expect_equal(g(list(theta = -1)), "ForceAtlas2: theta = -1 is invalid, must be >= 0")
  expect_equal(g(list(theta = -0.1), prec = FALSE),
               "ForceAtlas2: theta = -0.10000000149011612 is invalid, must be >= 0")
  expect_equal(g(list(scaling_ratio = 0, gravity = -1)), "ForceAtlas2: scaling_ratio = 0 is invalid, must be > 0")
  expect_equal(g(list(jitter_tolerance = NaN)), "ForceAtlas2: jitter_tolerance = NaN is invalid, must be > 0")
  expect_equal(g(list(), from = c(1L, 2L), to = c(2L, 0L)),
               "ForceAtlas2 needs a symmetric graph: edge (1, 18446744073709551615) has no reverse edge of equal weight or is out of bounds")
  expect_match(g(list(), from = c(1L, NA), to = c(2L, 3L)), "edge \\(2147483647, 2\\)")
  expect_equal(g(list(), w = c(1, -1)), "ForceAtlas2: weight = -1 is invalid, must be finite and >= 0")
  expect_equal(g(list(), w = c(1, Inf)), "ForceAtlas2: weight = inf is invalid, must be finite and >= 0")
  expect_equal(g(list(), w = c(1)), "'from', 'to' and 'weight' must have the same length (got 2, 2 and 1)")
  expect_equal(g(list(), init = matrix(0, 5, 1)), "The graph has 3 nodes but the embedding has 2")
  expect_equal(g(list(), init = matrix(0, 7, 1)), "tSNE only supports n_dim = 2. Chosen dim = 3")
  expect_equal(g(list(), init = matrix(0, 2, 3)), "'init' must be a 3 x 2 matrix, got 2 x 3")
  expect_equal(g(list(), n = 0L, from = integer(), to = integer(), w = numeric(), init = matrix(0, 1, 2)),
               "Empty data was parsed through - upstream error?")
  expect_equal(g(list(), n = 0L, from = integer(), to = integer(), w = numeric()),
               "Empty data was parsed through - upstream error?")
  x <- matrix(rnorm(200), 40, 5)
  expect_equal(e(rs_forceatlas2(x, 5L, list(mix_weight = 0.5), 1L, NULL, 1L)),
               "ForceAtlas2: graph_params.mix_weight = 0.5 is invalid, must be 1 (FA2 needs the symmetric fuzzy union)")
  expect_equal(e(rs_forceatlas2(x[0, ], 5L, list(), 1L, NULL, 0L)), "Empty data was parsed through - upstream error?")
  expect_equal(e(rs_forceatlas2(x, 0L, list(), 1L, NULL, 0L)), "k must be at least 1.")
  # an edge in one direction with a different weight the other way
  expect_match(g(list(), from = c(1L, 2L), to = c(2L, 1L), w = c(1, 2)), "^ForceAtlas2 needs a symmetric graph: edge \\(")
})

test_that("progress and warning lines", {
  out <- run_in_child(paste(
    "set.seed(4); x <- matrix(rnorm(600), 60, 10);",
    "rs_forceatlas2(x, 5L, list(knn_method = 'exhaustive', init = 'umap', n_epochs = 3L), 1L, NULL, 0L);",
    "try(rs_forceatlas2(x, 5L, list(mix_weight = 0.5), 1L, NULL, 1L), silent = TRUE);",
    "cat('---\\n');",
    "rs_forceatlas2(x, 5L, list(knn_method = 'EXHAUSTIVE'), 1L, NULL, 1L)"))$stdout
  sep <- which(out == "---")
  head_lines <- out[seq_len(sep - 1)]
  expect_equal(head_lines, "Unknown initialisation provided: umap. Defaulting to spectral.")
  body <- out[-seq_len(sep)]
  expect_true("Running kNN search (k=5) using EXHAUSTIVE..." %in% body)
  expect_true("Optimising via Barnes-Hut ForceAtlas2 (500 epochs)..." %in% body)
  epochs <- grep("^ Epoch ", body, value = TRUE)
  expect_equal(as.integer(sub("^ Epoch ([0-9]+)/.*", "\\1", epochs)), c(seq(0, 450, by = 50), 499))
  expect_match(epochs, "^ Epoch [0-9]+/500 \\| speed = [0-9]\\.[0-9]{3}e-?[0-9]+ \\| swing / traction = [0-9.]+$")
  expect_match(epochs[1], "swing / traction = 2.000$")
  expect_true(any(grepl("^Optimisation complete in [0-9]+\\.[0-9]{2}(ns|µs|ms|s)\\.$", body)))
})
