# No input from R may crash or hang the R process: every routine that is
# built is called with a battery of bad and extreme arguments, each call in
# a child R process (helper-robustness.R). An outcome passes when it is an R
# error with a message or a value of the promised shape (finite where the
# input is). Routines that answer "not built yet" are skipped by name.

# ---- fixtures --------------------------------------------------------------

rb_fixture <- local({
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()) else NULL
  set.seed(20240611)
  centres <- matrix(c(0, 0, 0, 0, 0, 6, 6, 6, 6, 6, -6, 6, -6, 6, -6), 3, byrow = TRUE)
  x <- centres[rep(1:3, each = 10), ] + matrix(rnorm(150, sd = 0.5), 30)
  labels <- rep(0:2, each = 10)
  if (is.null(old)) rm(".Random.seed", envir = globalenv()) else assign(".Random.seed", old, globalenv())
  # exact 5 nearest other rows, 1-based, point-major
  d <- as.matrix(stats::dist(x))
  diag(d) <- Inf
  nn <- t(apply(d, 1, function(r) order(r)[1:5]))
  nd <- t(vapply(seq_len(nrow(d)), function(i) d[i, nn[i, ]], numeric(5)))
  knn <- list(k = 5L, indices = as.integer(t(nn)), dist = as.double(t(nd)))
  list(x = x, labels = labels, knn = knn, n = nrow(x), d = ncol(x))
})

HUGE <- 2^40

rb_data_variants <- function(x) {
  n <- nrow(x)
  dup <- x[rep(1, n), , drop = FALSE]
  const_col <- x
  const_col[, 2] <- 3
  with_na <- x; with_na[4, 2] <- NA
  with_nan <- x; with_nan[5, 1] <- NaN
  with_inf <- x; with_inf[6, 3] <- Inf
  with_ninf <- x; with_ninf[7, 4] <- -Inf
  int_m <- x; storage.mode(int_m) <- "integer"
  list(
    list("duplicate rows", dup, TRUE, FALSE),
    list("constant column", const_col, TRUE, FALSE),
    list("two pairs of duplicates", x[c(1, 1, 2, 2, 3:n), , drop = FALSE][1:n, ], TRUE, FALSE),
    list("one row", x[1, , drop = FALSE], TRUE, FALSE),
    list("two rows", x[1:2, , drop = FALSE], TRUE, FALSE),
    list("zero rows", x[0, , drop = FALSE], TRUE, FALSE),
    list("zero columns", x[, 0, drop = FALSE], TRUE, FALSE),
    list("one column", x[, 1, drop = FALSE], TRUE, FALSE),
    list("large magnitude", x * 1e15, TRUE, FALSE),
    list("tiny magnitude", x * 1e-30, TRUE, FALSE),
    list("NA cell", with_na, FALSE, FALSE),
    list("NaN cell", with_nan, FALSE, FALSE),
    list("Inf cell", with_inf, FALSE, FALSE),
    list("-Inf cell", with_ninf, FALSE, FALSE),
    list("all NaN", x * NaN, FALSE, FALSE),
    list("integer matrix", int_m, FALSE, TRUE),
    list("data frame", as.data.frame(x), FALSE, TRUE),
    list("plain vector", as.vector(x), FALSE, TRUE),
    list("NULL", NULL, FALSE, TRUE),
    list("character matrix", matrix(as.character(x), n), FALSE, TRUE)
  )
}

rb_knn_variants <- function(knn, n) {
  k <- knn$k
  m <- function(...) utils::modifyList(knn, list(...))
  drop <- function(name) knn[setdiff(names(knn), name)]
  first <- function(v, value) { v[1] <- value; v }
  list(
    list("extra element and class", structure(c(knn, list(n = n)), class = "NearestNeighbours"), TRUE, FALSE),
    list("index 0", m(indices = first(knn$indices, 0L)), FALSE, TRUE),
    list("index NA", m(indices = first(knn$indices, NA_integer_)), FALSE, TRUE),
    list("index n + 1", m(indices = first(knn$indices, as.integer(n + 1))), FALSE, TRUE),
    list("index -3", m(indices = first(knn$indices, -3L)), FALSE, TRUE),
    list("index max int", m(indices = first(knn$indices, .Machine$integer.max)), FALSE, TRUE),
    list("one index short", m(indices = knn$indices[-1], dist = knn$dist[-1]), FALSE, TRUE),
    list("one index extra", m(indices = c(knn$indices, 1L), dist = c(knn$dist, 1)), FALSE, TRUE),
    list("dist shorter than indices", m(dist = knn$dist[-length(knn$dist)]), FALSE, TRUE),
    list("indices shorter than dist", m(indices = knn$indices[-length(knn$indices)]), FALSE, TRUE),
    list("rows of one point fewer", m(indices = knn$indices[-(1:k)], dist = knn$dist[-(1:k)]), FALSE, TRUE),
    list("empty vectors", m(indices = integer(0), dist = numeric(0)), FALSE, TRUE),
    list("k as double", m(k = 5), FALSE, TRUE),
    list("k = 0", m(k = 0L), FALSE, TRUE),
    list("k = -1", m(k = -1L), FALSE, TRUE),
    list("k NA", m(k = NA_integer_), FALSE, TRUE),
    list("k of length 2", m(k = c(k, k)), FALSE, TRUE),
    list("k larger than the rows", m(k = as.integer(length(knn$indices) + 1)), FALSE, TRUE),
    list("k = 1 over the same vectors", m(k = 1L), FALSE, TRUE),
    list("indices as doubles", m(indices = as.double(knn$indices)), FALSE, TRUE),
    list("dist as integers", m(dist = as.integer(knn$dist)), FALSE, TRUE),
    list("no k", drop("k"), FALSE, TRUE),
    list("no indices", drop("indices"), FALSE, TRUE),
    list("no dist", drop("dist"), FALSE, TRUE),
    list("empty list", list(), FALSE, TRUE),
    list("NULL", NULL, FALSE, TRUE),
    list("atomic vector", 1:10, FALSE, TRUE),
    list("dist NaN", m(dist = first(knn$dist, NaN)), FALSE, FALSE),
    list("dist Inf", m(dist = first(knn$dist, Inf)), FALSE, FALSE),
    list("dist negative", m(dist = first(knn$dist, -1)), FALSE, FALSE),
    list("dist all zero", m(dist = knn$dist * 0), TRUE, FALSE),
    list("every neighbour is the point itself", m(indices = rep(seq_len(n), each = k)), FALSE, FALSE),
    list("every neighbour is point 1", m(indices = rep(1L, n * k)), FALSE, FALSE),
    list("repeated neighbours", m(indices = rep(knn$indices[seq(1, n * k, by = k)], each = k)), FALSE, FALSE)
  )
}

KNN_INT_KEYS <- c("n_tree", "search_budget", "m", "ef_construction", "ef_search", "ef_budget", "n_list", "n_probes")
KNN_REAL_KEYS <- c("diversify_prob", "delta", "bt_budget")
KNN_METHODS <- c("kmknn", "exhaustive", "hnsw", "nndescent", "annoy", "ivf", "balltree", "no-such-index")

rb_key_list <- function(keys, value) stats::setNames(rep(list(value), length(keys)), keys)

# Variants of a parameter list: the list as a whole, every integer key at
# -1 and 0, every real key at NaN, -1 and Inf, every text key at each of its
# values and at nonsense; with knn = TRUE every index with all of its integer
# keys negative, zero, and its real keys NaN or negative.
rb_param_variants <- function(base, spec) {
  v <- list(
    list("params NULL", NULL, TRUE, FALSE),
    list("params empty", list(), TRUE, FALSE),
    list("params unnamed", unname(base), TRUE, FALSE),
    list("params not a list", 5, FALSE, TRUE),
    list("params with repeated and unknown keys", c(base, base, list(bogus = 1, 2)), TRUE, FALSE)
  )
  add <- function(label, extra, finite = TRUE, other = list(), must_error = FALSE) {
    v[[length(v) + 1]] <<- list(label, utils::modifyList(base, extra), finite, must_error, other)
  }
  for (key in spec$int) {
    add(paste(key, "= -1L"), rb_key_list(key, -1L))
    add(paste(key, "= 0L"), rb_key_list(key, 0L))
  }
  for (key in spec$real) {
    add(paste(key, "= NaN"), rb_key_list(key, NaN), FALSE)
    add(paste(key, "= -1"), rb_key_list(key, -1), FALSE)
    add(paste(key, "= Inf"), rb_key_list(key, Inf), FALSE)
    add(paste(key, "= 0"), rb_key_list(key, 0), FALSE)
  }
  for (key in names(spec$str)) {
    for (value in c(spec$str[[key]], "", "no-such-option"))
      add(sprintf("%s = \"%s\"", key, value), rb_key_list(key, value), must_error = value %in% spec$refused[[key]])
  }
  for (key in spec$lgl) {
    add(paste(key, "= TRUE"), rb_key_list(key, TRUE))
    add(paste(key, "= NA"), rb_key_list(key, NA))
  }
  if (isTRUE(spec$knn)) {
    # the index comes from a key of the list or from an argument of the routine
    for (method in KNN_METHODS) {
      m <- if (is.null(spec$method_key)) list() else rb_key_list(spec$method_key, method)
      other <- if (is.null(spec$method_arg)) list() else rb_key_list(spec$method_arg, method)
      knn_add <- function(label, extra, finite = TRUE) add(paste(method, label), c(m, extra), finite, other)
      knn_add("with defaults", list())
      for (key in KNN_INT_KEYS) knn_add(paste("with", key, "= -1L"), rb_key_list(key, -1L))
      knn_add("with zero integer keys", rb_key_list(KNN_INT_KEYS, 0L))
      knn_add("with integer keys at the largest integer", rb_key_list(KNN_INT_KEYS, .Machine$integer.max))
      if (method == "nndescent") {
        for (value in list(FALSE, NA)) knn_add(paste("with extract_knn =", value), list(extract_knn = value))
        knn_add("with delta and diversify_prob at Inf", list(delta = Inf, diversify_prob = Inf), FALSE)
      }
      knn_add("with NaN real keys", rb_key_list(KNN_REAL_KEYS, NaN), FALSE)
      knn_add("with negative real keys", rb_key_list(KNN_REAL_KEYS, -1), FALSE)
      knn_add("with infinite real keys", rb_key_list(KNN_REAL_KEYS, Inf), FALSE)
      for (metric in c("euclidean", "manhattan", "nonsense")) knn_add(paste("with metric", metric), list(dist_metric = metric))
    }
  }
  v
}

# Variants by argument kind: list(label, value, finite, must_error).
rb_scalar_variants <- function(kind, n) {
  bad_type <- list(list("NA", NA, FALSE, TRUE), list("text", "1", FALSE, TRUE),
                   list("length 2", c(1, 2), FALSE, TRUE), list("length 0", numeric(0), FALSE, TRUE))
  switch(kind,
    k = c(list(list("0", 0, TRUE, FALSE), list("1", 1, TRUE, FALSE), list("n - 1", n - 1, TRUE, FALSE),
               list("n", n, TRUE, FALSE), list("n + 7", n + 7, TRUE, FALSE), list("huge", HUGE, TRUE, FALSE),
               list("-1L", -1L, FALSE, TRUE), list("2.5", 2.5, FALSE, TRUE), list("Inf", Inf, FALSE, TRUE)), bad_type),
    ndim = c(list(list("0", 0, TRUE, TRUE), list("1", 1, TRUE, FALSE), list("3", 3, TRUE, FALSE),
                  list("n + 5", n + 5, TRUE, FALSE), list("huge", HUGE, TRUE, FALSE),
                  list("-1L", -1L, FALSE, TRUE)), bad_type),
    count = c(list(list("0", 0, TRUE, FALSE), list("1", 1, TRUE, FALSE), list("2", 2, TRUE, FALSE),
                   list("huge", HUGE, TRUE, FALSE), list("2^62", 2^62, TRUE, FALSE),
                   list("-1L", -1L, FALSE, TRUE), list("NaN", NaN, FALSE, TRUE)), bad_type),
    number = c(list(list("NaN", NaN, FALSE, FALSE), list("Inf", Inf, FALSE, FALSE), list("-Inf", -Inf, FALSE, FALSE),
                    list("0", 0, FALSE, FALSE), list("-1", -1, FALSE, FALSE), list("1e300", 1e300, FALSE, FALSE)),
               list(list("NA", NA_real_, FALSE, TRUE), list("text", "1", FALSE, TRUE))),
    seed = list(list("0", 0, TRUE, FALSE), list("2^53", 2^53, TRUE, FALSE), list("2^64", 2^64, TRUE, FALSE),
                list("-1", -1, FALSE, TRUE), list("NA", NA, FALSE, TRUE)),
    verbose = list(list("1", 1, TRUE, FALSE), list("2", 2, TRUE, FALSE), list("7", 7, TRUE, FALSE),
                   list("NA", NA, FALSE, TRUE)),
    verbose_lgl = list(list("TRUE", TRUE, TRUE, FALSE), list("NA", NA, FALSE, TRUE), list("1", 1, FALSE, TRUE)),
    logical = list(list("TRUE", TRUE, TRUE, FALSE), list("FALSE", FALSE, TRUE, FALSE),
                   list("NA", NA, FALSE, TRUE), list("1", 1, FALSE, TRUE)),
    precision = list(list("NULL", NULL, TRUE, FALSE), list("NA", NA, TRUE, FALSE), list("TRUE", TRUE, TRUE, FALSE),
                     list("1", 1, FALSE, TRUE), list("length 2", c(TRUE, FALSE), FALSE, TRUE)),
    string = list(list("empty", "", TRUE, FALSE), list("nonsense", "no-such-option", TRUE, FALSE),
                  list("NA", NA_character_, FALSE, TRUE), list("number", 3, FALSE, TRUE)),
    list())
}

# ---- the routines -----------------------------------------------------------

X <- rb_fixture$x
N <- rb_fixture$n
LAB <- rb_fixture$labels
KNN <- rb_fixture$knn

UMAP_SPEC <- list(int = c("n_epochs", "neg_sample_rate"), real = c("lr", "gamma", "mix_weight", "local_connectivity", "bandwidth"),
                  str = list(init = c("pca", "random", "spectral"), optimiser = c("adam", "sgd", "adam_parallel")),
                  lgl = "randomised", knn = TRUE, method_key = "knn_method")
DENSMAP_SPEC <- utils::modifyList(UMAP_SPEC, list(real = c(UMAP_SPEC$real, "lambda", "frac", "var_shift")))
TSNE_SPEC <- list(int = c("n_epochs", "early_exag_iter", "n_interp_points", "max_depth"),
                  real = c("lr", "late_exag_factor", "early_exag_factor", "theta"),
                  str = list(init = c("pca", "random", "spectral")), lgl = "randomised", knn = TRUE, method_key = "knn_method")
DENSNE_SPEC <- utils::modifyList(TSNE_SPEC, list(real = c(TSNE_SPEC$real, "lambda", "frac", "var_shift")))
DREAMS_SPEC <- utils::modifyList(TSNE_SPEC, list(int = c(TSNE_SPEC$int, "lambda"), real = c(TSNE_SPEC$real, "lambda")))
EVOC_SPEC <- list(int = c("n_epochs", "embedding_dim", "min_samples", "base_min_cluster_size", "approx_n_clusters",
                          "max_layers"),
                  real = c("noise_level", "neighbour_scale", "min_similarity_threshold"), lgl = "symmetrise")
EMBED_SPEC <- list(int = "n_epochs", str = list(init = c("pca", "random", "spectral")), knn = TRUE, method_key = "knn_method")
PHATE_SPEC <- list(int = c("t_max", "t_custom", "n_landmarks", "n_svd", "mds_iter"), real = c("decay", "bandwidth_scale", "gamma"),
                   str = list(graph_symmetry = c("add", "mult", "mnn", "none"), landmark_method = c("random", "density", "spectral"),
                              mds_method = c("classic", "sgd_dense"), knn_method = c("exhaustive", "kmknn")),
                   knn = TRUE, method_key = "knn_method")
PACMAP_SPEC <- list(int = c("n_epochs", "phase1_end", "phase2_end", "n_near", "n_mid_near", "n_further",
                           "mn_candidate_start", "mn_candidate_end"),
                   real = c("lr", "beta1", "beta2", "eps"),
                   str = list(init = c("pca", "random", "spectral"), optimiser = c("adam", "adam_parallel")),
                   knn = TRUE, method_key = "knn_method")
# mn_candidate_end within the 5 neighbours of the precomputed fixture
PACMAP_BASE <- list(n_epochs = 40L, knn_method = "exhaustive", init = "pca", optimiser = "adam",
                    mn_candidate_start = 2L, mn_candidate_end = 5L)
FA2_LAYOUT_REAL <- c("scaling_ratio", "gravity", "edge_weight_influence", "jitter_tolerance", "theta")
FA2_SPEC <- list(int = "n_epochs", real = c(FA2_LAYOUT_REAL, "mix_weight", "local_connectivity", "bandwidth"),
                 str = list(init = c("spectral", "pca", "random")),
                 lgl = c("strong_gravity", "lin_log", "dissuade_hubs", "randomised"), knn = TRUE, method_key = "knn_method")
DM_SPEC <- list(int = c("t_max", "t_custom", "n_landmarks", "n_svd"), real = c("bandwidth_scale", "thresh", "alpha_norm"),
                str = list(graph_symmetry = c("add", "mult", "mnn", "none"), landmark_method = c("random", "density", "spectral"),
                           knn_method = c("exhaustive", "kmknn")),
                refused = list(graph_symmetry = "none"),  # the operator needs a symmetric kernel
                knn = TRUE, method_key = "knn_method")
KMEANS_SPEC <- list(int = c("max_iters", "batch_size"), real = c("drift_threshold", "lr_alpha"),
                    str = list(metric = c("euclidean", "cosine", "manhattan"), init = c("random", "plusplus", "parallel")),
                    lgl = c("use_hamerly", "use_gemm"))
ANN_SPEC <- list(knn = TRUE, method_arg = "ann_method")

emb_check <- function(cols = NULL) function(args, finite) {
  rows <- if (is.matrix(args[[1]])) nrow(args[[1]]) else NA_real_
  rb_check_matrix(rows, if (is.null(cols)) rb_count(args$n_dim) else cols, finite)
}

embedding <- function(name, args, kinds, spec, cols = NULL) {
  list(name = name, args = args, kinds = kinds, spec = spec, check = emb_check(cols))
}

base_embed <- function(extra, knn = FALSE) {
  a <- list(embd = X)
  if (knn) a$knn_data <- KNN
  c(a, extra)
}

umap_like <- function(name, params_key, spec, knn) {
  args <- base_embed(c(list(n_dim = 2, min_dist = 0.1, spread = 1, k = 5),
                       stats::setNames(list(list(n_epochs = 40L, knn_method = "exhaustive", init = "pca", optimiser = "sgd")), params_key),
                       list(seed = 1, use_high_precision = FALSE, verbose = 0)), knn)
  kinds <- c(embd = "data", knn_data = "knn", n_dim = "ndim", min_dist = "number", spread = "number", k = "k",
             params = "params", seed = "seed", use_high_precision = "precision", verbose = "verbose")
  names(kinds)[names(kinds) == "params"] <- params_key
  if (knn) spec$knn <- FALSE
  embedding(name, args, kinds[names(args)], spec)
}

tsne_like <- function(name, params_key, knn, spec, dreams = FALSE) {
  a <- list(embd = X)
  if (knn) a$knn_data <- KNN
  if (dreams) a$reference <- X[, 1:2]
  # perplexity below the fixture's k = 5, so that the precomputed lists suffice
  args <- c(a, list(n_dim = 2, perplexity = 4, approx_type = "bh"),
            stats::setNames(list(list(n_epochs = 40L, knn_method = "exhaustive", init = "pca", optimiser = "sgd")), params_key),
            list(seed = 1, use_high_precision = FALSE, verbose = 0))
  kinds <- c(embd = "data", knn_data = "knn", reference = "nmatrix", n_dim = "ndim", perplexity = "number",
             approx_type = "approx", params = "params", seed = "seed", use_high_precision = "precision", verbose = "verbose")
  names(kinds)[names(kinds) == "params"] <- params_key
  embedding(name, args, kinds[names(args)], if (knn) utils::modifyList(spec, list(knn = FALSE)) else spec)
}

simple_embed <- function(name, params_key, knn, with_k, spec, n_dim = TRUE,
                         params = list(n_epochs = 40L, knn_method = "exhaustive", init = "pca", optimiser = "sgd")) {
  args <- base_embed(c(if (n_dim) list(n_dim = 2), if (with_k) list(k = 5),
                       stats::setNames(list(params), params_key),
                       list(seed = 1, use_high_precision = FALSE, verbose = 0)), knn)
  if (knn) spec$knn <- FALSE
  kinds <- c(embd = "data", knn_data = "knn", n_dim = "ndim", k = "k", params = "params", seed = "seed",
             use_high_precision = "precision", verbose = "verbose")
  names(kinds)[names(kinds) == "params"] <- params_key
  embedding(name, args, kinds[names(args)], spec, cols = if (n_dim) NULL else 2)
}

graph_edges <- local({
  from <- rep(seq_len(N), each = 5)
  list(from = as.integer(from), to = as.integer(KNN$indices), weight = rep(1, N * 5))
})

ROUTINES <- list(
  umap_like("rs_umap", "umap_params", UMAP_SPEC, FALSE),
  umap_like("rs_umap_from_knn", "umap_params", UMAP_SPEC, TRUE),
  umap_like("rs_densmap", "densmap_params", DENSMAP_SPEC, FALSE),
  umap_like("rs_densmap_from_knn", "densmap_params", DENSMAP_SPEC, TRUE),
  tsne_like("rs_tsne", "tsne_params", FALSE, TSNE_SPEC),
  tsne_like("rs_tsne_from_knn", "tsne_params", TRUE, TSNE_SPEC),
  tsne_like("rs_densne", "densne_params", FALSE, DENSNE_SPEC),
  tsne_like("rs_densne_from_knn", "densne_params", TRUE, DENSNE_SPEC),
  tsne_like("rs_dreams", "dreams_params", FALSE, DREAMS_SPEC, dreams = TRUE),
  tsne_like("rs_dreams_from_knn", "dreams_params", TRUE, DREAMS_SPEC, dreams = TRUE),
  simple_embed("rs_phate", "phate_params", FALSE, TRUE, PHATE_SPEC),
  simple_embed("rs_phate_from_knn", "phate_params", TRUE, TRUE, PHATE_SPEC),
  # with landmarks (the key variants reach both roads); the graph routine runs on all points
  simple_embed("rs_diffusion_maps", "dm_params", FALSE, TRUE, DM_SPEC,
               params = list(knn_method = "exhaustive", n_landmarks = 12L)),
  simple_embed("rs_diffusion_maps_from_knn", "dm_params", TRUE, TRUE, DM_SPEC),
  simple_embed("rs_pacmap", "pacmap_params", FALSE, FALSE, PACMAP_SPEC, params = PACMAP_BASE),
  simple_embed("rs_pacmap_from_knn", "pacmap_params", TRUE, FALSE, PACMAP_SPEC, params = PACMAP_BASE),
  simple_embed("rs_forceatlas2", "fa2_params", FALSE, TRUE, FA2_SPEC, n_dim = FALSE),
  simple_embed("rs_forceatlas2_from_knn", "fa2_params", TRUE, TRUE, FA2_SPEC, n_dim = FALSE),
  list(name = "rs_forceatlas2_from_graph",
       args = list(from = graph_edges$from, to = graph_edges$to, weight = graph_edges$weight, n = N, init = NULL,
                   fa2_params = list(n_epochs = 40L), seed = 1, use_high_precision = FALSE, verbose = 0),
       kinds = c(from = "ivec", to = "ivec", weight = "dvec", n = "count", init = "nmatrix", fa2_params = "params",
                 seed = "seed", use_high_precision = "precision", verbose = "verbose"),
       spec = list(int = "n_epochs", real = FA2_LAYOUT_REAL, lgl = c("strong_gravity", "lin_log", "dissuade_hubs")),
       check = function(args, finite) rb_check_matrix(rb_count(args$n), 2, finite)),
  list(name = "rs_evoc",
       args = list(embd = X, n_neighbours = 5, evoc_params = list(knn_method = "exhaustive"), return_knn = TRUE, seed = 1,
                   use_high_precision = FALSE, verbose = 0),
       kinds = c(embd = "data", n_neighbours = "k", evoc_params = "params", return_knn = "logical", seed = "seed",
                 use_high_precision = "precision", verbose = "verbose"),
       spec = c(EVOC_SPEC, list(knn = TRUE, method_key = "knn_method")),
       check = function(args, finite) rb_check_evoc(nrow(args$embd), FALSE)),
  list(name = "rs_evoc_from_knn",
       args = list(embd = X, knn_data = KNN, n_neighbours = 5, evoc_params = list(), seed = 1,
                   use_high_precision = FALSE, verbose = 0),
       kinds = c(embd = "data", knn_data = "knn", n_neighbours = "k", evoc_params = "params", seed = "seed",
                 use_high_precision = "precision", verbose = "verbose"),
       spec = EVOC_SPEC,
       check = function(args, finite) rb_check_evoc(nrow(args$embd), TRUE)),
  list(name = "rs_k_means",
       args = list(data = X, k = 3, kmeans_params = list(), seed = 1, verbose = FALSE),
       kinds = c(data = "data", k = "k", kmeans_params = "params", seed = "seed", verbose = "verbose_lgl"),
       spec = KMEANS_SPEC, check = function(args, finite) rb_check_kmeans(args, finite)),
  list(name = "rs_k_means_mini_batch",
       args = list(data = X, k = 3, kmeans_params = list(batch_size = 16L), seed = 1, verbose = FALSE),
       kinds = c(data = "data", k = "k", kmeans_params = "params", seed = "seed", verbose = "verbose_lgl"),
       spec = KMEANS_SPEC, check = function(args, finite) rb_check_kmeans(args, finite)),
  list(name = "rs_approx_nearest_neighbours",
       args = list(data = X, k = 5, ann_method = "exhaustive", ann_params = list(dist_metric = "euclidean"), seed = 1, verbose = 0),
       kinds = c(data = "data", k = "k", ann_method = "ann_method", ann_params = "params", seed = "seed", verbose = "verbose"),
       spec = ANN_SPEC, check = function(args, finite) rb_check_ann(args, finite)),
  list(name = "rs_data_swiss_roll", args = list(n_samples = 50, noise = 0.1, seed = 1),
       kinds = c(n_samples = "count", noise = "number", seed = "seed"),
       check = function(args, finite) rb_check_matrix(rb_count(args$n_samples), 3, finite)),
  list(name = "rs_data_biased_swiss_roll", args = list(n_samples = 50, noise = 0.1, bias = 1, seed = 1),
       kinds = c(n_samples = "count", noise = "number", bias = "number", seed = "seed"),
       check = function(args, finite) rb_check_matrix(rb_count(args$n_samples), 3, finite)),
  list(name = "rs_data_clusters", args = list(n_samples = 50, dim = 4, n_clusters = 3, seed = 1),
       kinds = c(n_samples = "count", dim = "count", n_clusters = "count", seed = "seed"),
       check = function(args, finite) rb_check_labelled(rb_count(args$n_samples), rb_count(args$dim), "clusters", finite)),
  list(name = "rs_data_trajectory", args = list(n_samples = 50, dim = 8, topology = "bifurcation", cell_trajectories = NULL, noise = 0.1, seed = 1),
       kinds = c(n_samples = "count", dim = "count", topology = "topology", cell_trajectories = "trajectories", noise = "number", seed = "seed"),
       check = function(args, finite) rb_check_labelled(rb_count(args$n_samples), rb_count(args$dim), "branches", finite)),
  list(name = "rs_data_hierarchical",
       args = list(n_samples = 50, dim = 4, n_supergroups = 2, n_subclusts = 3, supergroup_spread = 5,
                   subcluster_spread = 1, point_std = 0.2, seed = 1),
       kinds = c(n_samples = "count", dim = "count", n_supergroups = "count", n_subclusts = "count",
                 supergroup_spread = "number", subcluster_spread = "number", point_std = "number", seed = "seed"),
       check = function(args, finite) {
         groups <- rb_count(args$n_supergroups) * rb_count(args$n_subclusts)
         rows <- if (!is.na(groups) && groups > 0) floor(rb_count(args$n_samples) / groups) * groups else NA_real_
         rb_check_labelled(rows, rb_count(args$dim), c("supergroup", "subgroup"), finite)
       }),
  list(name = "rs_check_cluster_separation", args = list(embd = X, cluster_membership = LAB),
       kinds = c(embd = "data", cluster_membership = "labels"),
       check = function(args, finite) function(v) {
         n <- if (is.matrix(args$embd)) nrow(args$embd) else NA
         if (!is.list(v) || !identical(names(v), c("within_dists", "between_dists"))) return("expected within_dists and between_dists")
         if (!is.double(v$within_dists) || !is.double(v$between_dists)) return("distances are not doubles")
         if (length(v$within_dists) + length(v$between_dists) != n * (n - 1) / 2) return("wrong number of distances")
         if (finite && !all(is.finite(c(v$within_dists, v$between_dists)))) return("non-finite distances for finite input")
         NULL
       }),
  list(name = "rs_ari", args = list(cluster_membership_a = LAB, cluster_membership_b = rev(LAB)),
       kinds = c(cluster_membership_a = "labels", cluster_membership_b = "labels"),
       check = function(args, finite) function(v) if (is.double(v) && length(v) == 1) NULL else "expected one double"),
  list(name = "rs_silhouette_score", args = list(data = X, cluster_membership = LAB),
       kinds = c(data = "data", cluster_membership = "labels"),
       check = function(args, finite) function(v) {
         n <- if (is.matrix(args$data)) nrow(args$data) else NA
         if (!is.list(v) || !identical(names(v), c("mean_silhouette", "silhouette_scores"))) return("expected mean_silhouette and silhouette_scores")
         if (!is.double(v$mean_silhouette) || length(v$mean_silhouette) != 1) return("mean_silhouette is not one double")
         if (!is.double(v$silhouette_scores) || length(v$silhouette_scores) != n) return("silhouette_scores is not one double per row")
         s <- c(v$mean_silhouette, v$silhouette_scores)
         if (finite && !all(is.finite(s))) return("non-finite scores for finite input")
         if (any(abs(s[is.finite(s)]) > 1 + 1e-9)) return("scores outside [-1, 1]")
         NULL
       }),
  list(name = "rs_inertia", args = list(data = X, centroids = rbind(colMeans(X[1:10, ]), colMeans(X[11:20, ]), colMeans(X[21:30, ])),
                                        cluster_membership = LAB),
       kinds = c(data = "data", centroids = "centroids", cluster_membership = "labels"),
       check = function(args, finite) function(v) {
         if (!is.double(v) || length(v) != 1) return("expected one double")
         if (finite && !(is.finite(v) && v >= 0)) return("inertia not a finite number >= 0 for finite input")
         NULL
       })
)
names(ROUTINES) <- vapply(ROUTINES, function(r) r$name, "")

rb_check_kmeans <- function(args, finite) {
  n <- if (is.matrix(args$data)) nrow(args$data) else NA
  d <- if (is.matrix(args$data)) ncol(args$data) else NA
  k <- rb_count(args$k)
  function(v) {
    if (!is.list(v) || !identical(names(v), c("centroids", "assignments"))) return("expected centroids and assignments")
    p <- rb_dim_problem(v$centroids, k, d)
    if (!is.null(p)) return(paste("centroids:", p))
    a <- v$assignments
    if (!is.integer(a) || length(a) != n) return("assignments are not one integer per sample")
    if (anyNA(a) || any(a < 0 | a >= k)) return("assignments outside 0 .. k - 1")
    if (finite && !all(is.finite(v$centroids))) return("non-finite centroids for finite input")
    NULL
  }
}

rb_check_ann <- function(args, finite) {
  n <- if (is.matrix(args$data)) nrow(args$data) else NA
  k <- rb_count(args$k)
  function(v) {
    if (!is.list(v) || !identical(names(v), c("indices", "dist", "k", "n"))) return("expected indices, dist, k, n")
    if (!is.integer(v$indices) || !is.double(v$dist) || length(v$indices) != length(v$dist)) return("indices and dist do not match")
    if (!identical(v$n, as.double(n)) || !identical(v$k, as.double(k))) return("k or n wrong")
    if (length(v$indices) != n * min(k, max(n - 1, 0)) && length(v$indices) != n * k) return(sprintf("%d indices for n = %g, k = %g", length(v$indices), n, k))
    if (anyNA(v$indices) || any(v$indices < 0 | v$indices >= n)) return("indices outside 0 .. n - 1")
    per <- if (n > 0) length(v$indices) / n else 0
    if (per > 0) {
      own <- rep(seq_len(n) - 1L, each = per)
      if (any(v$indices == own)) return("a sample is its own neighbour")
      if (finite) {
        if (!all(is.finite(v$dist)) || any(v$dist < 0)) return("distances not finite and >= 0 for finite input")
        dm <- matrix(v$dist, nrow = per)
        if (any(diff(dm) < 0)) return("distances not ascending")
      }
    }
    NULL
  }
}

rb_check_labelled <- function(rows, cols, label_names, finite) {
  function(v) {
    if (!is.list(v) || !identical(names(v), c("data", label_names))) return(paste("expected elements data,", paste(label_names, collapse = ", ")))
    p <- rb_dim_problem(v$data, rows, cols)
    if (!is.null(p)) return(paste("data:", p))
    for (l in label_names) {
      if (!is.double(v[[l]]) || length(v[[l]]) != rows) return(paste(l, "is not one double per row"))
      if (anyNA(v[[l]]) || any(v[[l]] < 0)) return(paste(l, "holds NA or negative labels"))
    }
    if (finite && !all(is.finite(v$data))) return("non-finite data for finite arguments")
    NULL
  }
}

rb_special_variants <- function(kind, routine, value) {
  n <- N
  switch(kind,
    data = rb_data_variants(X),
    knn = rb_knn_variants(KNN, n),
    params = rb_param_variants(value, routine$spec),
    labels = list(
      list("shorter than the rows", LAB[-1], TRUE, FALSE),
      list("empty", integer(0), TRUE, FALSE),
      list("with NA", replace(LAB, 2, NA), FALSE, FALSE),
      list("negative", replace(LAB, 2, -3L), FALSE, FALSE),
      list("largest integer", replace(LAB, 2, .Machine$integer.max), FALSE, FALSE),
      list("all one cluster", rep(0L, length(LAB)), TRUE, FALSE),
      list("every row its own cluster", seq_along(LAB) - 1L, TRUE, FALSE),
      list("longer than the rows", c(LAB, 0L, 1L), TRUE, FALSE),
      list("factor", factor(LAB), TRUE, FALSE),
      list("doubles", as.double(LAB), FALSE, TRUE),
      list("NULL", NULL, FALSE, TRUE)),
    centroids = list(
      list("fewer columns than the data", value[, 1:2], FALSE, FALSE),
      list("more columns than the data", cbind(value, value), FALSE, FALSE),
      list("one row", value[1, , drop = FALSE], FALSE, FALSE),
      list("zero rows", value[0, , drop = FALSE], FALSE, FALSE),
      list("NaN", value * NaN, FALSE, FALSE),
      list("integer matrix", matrix(1L, 3, ncol(value)), FALSE, TRUE)),
    nmatrix = list(
      list("NULL", NULL, TRUE, FALSE),
      list("wrong rows", X[1:3, 1:2], FALSE, FALSE),
      list("wrong columns", X[, 1:3], FALSE, FALSE),
      list("NaN", X[, 1:2] * NaN, FALSE, FALSE),
      list("zero size", matrix(0, 0, 0), FALSE, FALSE),
      list("not a matrix", 1:3, FALSE, TRUE)),
    ivec = list(
      list("empty", integer(0), TRUE, FALSE),
      list("one short", value[-1], FALSE, FALSE),
      list("NA", replace(value, 1, NA), FALSE, FALSE),
      list("negative", replace(value, 1, -1L), FALSE, FALSE),
      list("n", replace(value, 1, as.integer(N)), FALSE, FALSE),
      list("largest integer", replace(value, 1, .Machine$integer.max), FALSE, FALSE),
      list("doubles", as.double(value), FALSE, TRUE)),
    dvec = list(
      list("empty", numeric(0), FALSE, FALSE),
      list("one short", value[-1], FALSE, FALSE),
      list("NaN", replace(value, 1, NaN), FALSE, FALSE),
      list("negative", replace(value, 1, -1), FALSE, FALSE),
      list("Inf", replace(value, 1, Inf), FALSE, FALSE),
      list("all zero", value * 0, FALSE, FALSE),
      list("integers", as.integer(value), FALSE, TRUE)),
    approx = c(lapply(c("bh", "bh_qd", "fft", "fft_3k", "fft_3k_gpu", "no-such-approximation", ""),
                      function(s) list(s, s, TRUE, FALSE)),
               list(list("NA", NA_character_, FALSE, TRUE))),
    ann_method = c(lapply(c(KNN_METHODS, ""), function(s) list(s, s, TRUE, FALSE)),
                   list(list("NA", NA_character_, FALSE, TRUE), list("number", 1, FALSE, TRUE))),
    topology = c(lapply(c("linear", "Combination", "BIFURCATION", "no-such-topology", ""), function(s) list(s, s, TRUE, FALSE)),
                 list(list("NA", NA_character_, FALSE, TRUE))),
    trajectories = {
      ok <- list(parent = c(NA, 0L, 0L), split_at = c(0, 0.5, 1), length = c(1, 2, 1))
      m <- function(...) utils::modifyList(ok, list(...))
      list(
        list("valid list", ok, TRUE, FALSE),
        list("parent after its child", m(parent = c(NA, 2L, 0L)), TRUE, FALSE),
        list("parent is itself", m(parent = c(NA, 1L, 0L)), TRUE, FALSE),
        list("parent out of range", m(parent = c(NA, 7L, 0L)), TRUE, FALSE),
        list("negative parent", m(parent = c(NA, -2L, 0L)), TRUE, FALSE),
        list("root refers to itself", m(parent = c(0L, 0L, 0L)), TRUE, FALSE),
        list("all roots", m(parent = c(NA_integer_, NA, NA)), TRUE, FALSE),
        list("split_at NaN", m(split_at = c(0, NaN, 1)), FALSE, FALSE),
        list("negative length", m(length = c(1, -2, 1)), FALSE, FALSE),
        list("zero lengths", m(length = c(0, 0, 0)), FALSE, FALSE),
        list("Inf length", m(length = c(1, Inf, 1)), FALSE, FALSE),
        list("empty vectors", list(parent = integer(0), split_at = numeric(0), length = numeric(0)), FALSE, FALSE),
        list("unequal lengths", m(split_at = c(0, 0.5)), FALSE, TRUE),
        list("parent as doubles", m(parent = c(NA, 0, 0)), FALSE, TRUE),
        list("length as integers", m(length = c(1L, 2L, 1L)), FALSE, TRUE),
        list("no length", ok[c("parent", "split_at")], FALSE, TRUE),
        list("more branches than dims", list(parent = c(NA, 0:10), split_at = rep(0.5, 12), length = rep(1, 12)), FALSE, FALSE),
        list("not a list", 1:3, FALSE, TRUE))
    },
    rb_scalar_variants(kind, n))
}

# Every case of one routine: the base call, each argument replaced by each
# of its variants in turn (data variants in both precisions), and finally
# the base call again in the same process.
rb_cases <- function(routine) {
  check <- function(args, finite) {
    force(args)
    force(finite)
    routine$check(args, finite)
  }
  base <- routine$args
  cases <- list(rb_case(routine$name, "base call", base, check(base, TRUE)))
  for (arg in names(routine$kinds)) {
    for (v in rb_special_variants(routine$kinds[[arg]], routine, base[[arg]])) {
      # AddressSanitizer aborts on an allocation it cannot serve instead of
      # throwing std::bad_alloc, so refusals by failed allocation are not
      # testable under it
      if (rb_sanitized() && identical(v[[1]], "huge")) next
      args <- rb_set(base, arg, v[[2]])
      if (length(v) >= 5) for (other in names(v[[5]])) args <- rb_set(args, other, v[[5]][[other]])
      label <- paste0(arg, ": ", v[[1]])
      cases[[length(cases) + 1]] <- rb_case(routine$name, label, args, check(args, v[[3]]), v[[4]])
      if (routine$kinds[[arg]] == "data" && "use_high_precision" %in% names(base)) {
        args64 <- rb_set(args, "use_high_precision", TRUE)
        cases[[length(cases) + 1]] <- rb_case(routine$name, paste(label, "(64-bit)"), args64,
                                              check(args64, v[[3]]), v[[4]])
      }
    }
  }
  cases[[length(cases) + 1]] <- rb_case(routine$name, "base call again after the battery", base, check(base, TRUE))
  cases
}

# ---- running ---------------------------------------------------------------

rb_results <- local({
  cache <- NULL
  function() {
    if (!is.null(cache)) return(cache)
    probe_cases <- lapply(ROUTINES, function(r) rb_case(r$name, "base call", r$args, r$check(r$args, TRUE)))
    probe <- rb_run(lapply(probe_cases, `[[`, "call"))
    names(probe) <- names(ROUTINES)
    built <- names(ROUTINES)[!vapply(probe, rb_not_built, logical(1))]
    cases <- unlist(lapply(ROUTINES[built], rb_cases), recursive = FALSE)
    outcomes <- rb_run(lapply(cases, `[[`, "call"))
    cache <<- list(probe = probe, built = built, cases = cases, outcomes = outcomes)
    cache
  }
})

for (routine_name in names(ROUTINES)) local({
  name <- routine_name
  test_that(paste(name, "survives bad and extreme arguments"), {
    res <- rb_results()
    skip_if_not(name %in% res$built, paste(name, "is not built yet"))
    mine <- which(vapply(res$cases, function(cs) cs$routine == name, logical(1)))
    problems <- unlist(lapply(mine, function(i) rb_judge(res$cases[[i]], res$outcomes[[i]])))
    expect(length(problems) == 0, paste(c(sprintf("%d of %d calls failed:", length(problems), length(mine)), problems),
                                       collapse = "\n"))
    # the base call gives the same answer in a fresh process and after the
    # whole battery of failing calls in one process
    first <- res$probe[[name]]
    again <- res$outcomes[[max(mine)]]
    expect_equal(again$kind, first$kind)
    if (identical(first$kind, "value")) expect_equal(again$value, first$value, tolerance = 1e-6)
  })
})

# ---- leaks ------------------------------------------------------------------

# 2000 failing calls in one process (conversion errors, errors of the
# routines and of the neighbour-list reader, with matrices large enough that
# a leaked copy per call would show) must not grow the resident size by more
# than a few MB.
rb_leak_probe <- quote(local({
  rss_mb <- function() {
    s <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", s, value = TRUE))) / 1024
  }
  set.seed(7)
  big <- matrix(rnorm(40000), 1000, 40)
  ibig <- matrix(1L, 1000, 40)
  labels <- rep(0:3, 250)
  bad_knn <- list(k = 5L, indices = rep(0L, 5000), dist = rep(1, 5000))
  calls <- list(
    function() rs_umap(ibig, 2, 0.1, 1, 5, list(), 1, FALSE, 0),
    function() rs_umap(big, 2, 0.1, 1, 5, list(), NA, FALSE, 0),
    function() rs_umap_from_knn(big, bad_knn, 2, 0.1, 1, 5, list(), 1, FALSE, 0),
    function() rs_umap_from_knn(big, bad_knn, 2, 0.1, 1, 5, list(), 1, TRUE, 0),
    function() rs_umap_from_knn(big, 1:3, 2, 0.1, 1, 5, list(), 1, FALSE, 0),
    function() rs_umap(big, 0, 0.1, 1, 5, list(), 1, FALSE, 0),
    function() rs_tsne(big, 3, 5, "bh", list(), 1, FALSE, 0),
    function() rs_k_means(big, 2000, list(), 1, FALSE),
    function() rs_k_means_mini_batch(big, 5, list(metric = "manhattan"), 1, FALSE),
    function() rs_k_means(ibig, 5, list(), 1, FALSE),
    function() rs_approx_nearest_neighbours(big, 5, NA_character_, list(), 1, 0),
    function() rs_approx_nearest_neighbours(big, -1L, "exhaustive", list(), 1, 0),
    function() rs_check_cluster_separation(big, labels[1:10]),
    function() rs_silhouette_score(big, labels[1:10]),
    function() rs_inertia(big, big[1:4, ], replace(labels, 3, 9L)),
    function() rs_ari(labels, labels[-1]),
    function() rs_data_swiss_roll(100, -1, 1),
    function() rs_data_trajectory(100, 3, "bifurcation", NULL, 0.1, 1),
    function() rs_data_hierarchical(100, 3, 0, 3, 1, 1, 1, 1),
    function() rs_forceatlas2_from_graph(1:3, 1:2, c(1, 1), 3, NULL, list(), 1, FALSE, 0)
  )
  failing <- function(rounds) {
    errors <- 0L
    for (r in seq_len(rounds)) for (f in calls) errors <- errors + tryCatch({ f(); 0L }, error = function(e) 1L)
    errors
  }
  failing(10)
  invisible(gc())
  before <- rss_mb()
  errors <- failing(100)
  invisible(gc())
  after <- rss_mb()
  list(errors = errors, calls = 100L * length(calls), before = before, after = after)
}))

test_that("2000 failing calls do not grow the resident size", {
  skip_if(rb_sanitized(), "resident size is not meaningful under AddressSanitizer")
  out <- rb_run(list(rb_leak_probe))[[1]]
  expect_equal(out$kind, "value", info = out$message)
  res <- out$value
  expect_equal(res$calls, 2000L)
  expect_equal(res$errors, res$calls)
  expect_lt(res$after - res$before, 4)
})
