# Registration, metadata, generated wrappers and argument conversion.

expected_counts <- c(
  rs_umap = 9, rs_umap_from_knn = 10, rs_forceatlas2 = 6, rs_forceatlas2_from_knn = 7,
  rs_forceatlas2_from_graph = 9, rs_tsne = 8, rs_tsne_from_knn = 9, rs_densmap = 9,
  rs_densmap_from_knn = 10, rs_densne = 8, rs_densne_from_knn = 9, rs_dreams = 9,
  rs_dreams_from_knn = 10, rs_phate = 7, rs_phate_from_knn = 8, rs_pacmap = 6,
  rs_pacmap_from_knn = 7, rs_diffusion_maps = 7, rs_diffusion_maps_from_knn = 8, rs_evoc = 7,
  rs_evoc_from_knn = 7, rs_k_means = 5, rs_k_means_mini_batch = 5,
  rs_approx_nearest_neighbours = 6, rs_data_swiss_roll = 3, rs_data_biased_swiss_roll = 4,
  rs_data_clusters = 4, rs_data_trajectory = 6, rs_data_hierarchical = 8,
  rs_check_cluster_separation = 2, rs_ari = 2, rs_silhouette_score = 2, rs_inertia = 3,
  get_quorvex_metadata = 0, make_quorvex_wrappers = 2
)

test_that("exactly the 35 routines are registered, in order, with their argument counts", {
  reg <- getDLLRegisteredRoutines("quorvex")
  calls <- reg$.Call
  expect_equal(names(calls), paste0("wrap__", names(expected_counts)))
  expect_equal(unname(vapply(calls, function(r) r$numParameters, integer(1))), unname(as.integer(expected_counts)))
  expect_length(reg$.C, 0)
  expect_length(reg$.Fortran, 0)
  expect_length(reg$.External, 0)
  # by name string and by symbol object alike; R refuses a wrong argument count
  expect_equal(.Call("wrap__rs_check_cluster_separation", matrix(0, 2, 1), 1:2, PACKAGE = "quorvex")$within_dists, numeric(0))
  expect_equal(.Call(quorvex:::wrap__rs_check_cluster_separation, matrix(0, 2, 1), c(1L, 1L))$within_dists, 0)
  expect_error(.Call("wrap__rs_ari", 1:3, PACKAGE = "quorvex"))
})

test_that("metadata lists every routine and the wrappers are generated from it", {
  meta <- .Call("wrap__get_quorvex_metadata", PACKAGE = "quorvex")
  expect_equal(meta$name, "quorvex")
  expect_length(meta$functions, 35)
  expect_length(meta$impls, 0)
  hidden <- vapply(meta$functions, function(f) f$hidden, logical(1))
  expect_equal(hidden, c(rep(FALSE, 33), TRUE, TRUE))
  expect_true(all(vapply(meta$functions, function(f) is.na(f$invisible), logical(1))))
  f1 <- meta$functions[[1]]
  expect_equal(names(f1), c("doc", "native_name", "mod_name", "r_name", "c_name", "args", "return_type",
                            "hidden", "invisible"))
  expect_equal(f1$c_name, "wrap__rs_umap")
  expect_equal(vapply(f1$args, function(a) a$name, ""),
               c("embd", "n_dim", "min_dist", "spread", "k", "umap_params", "seed", "use_high_precision", "verbose"))

  with_symbols <- .Call("wrap__make_quorvex_wrappers", TRUE, "quorvex", PACKAGE = "quorvex")
  env <- new.env()
  eval(parse(text = with_symbols), envir = env)
  expect_setequal(ls(env), names(expected_counts)[1:33])
  expect_false(grepl("PACKAGE", with_symbols))
  with_strings <- .Call("wrap__make_quorvex_wrappers", FALSE, "quorvex", PACKAGE = "quorvex")
  defs <- regmatches(with_strings, gregexpr("\\.Call\\([^\n]*\n", with_strings))[[1]]
  expect_length(defs, 33)
  expect_true(all(grepl('PACKAGE = "quorvex"\\)', defs)))
  expect_error(.Call("wrap__make_quorvex_wrappers", NA, "quorvex", PACKAGE = "quorvex"), "Must not be NA.", fixed = TRUE)

  # the committed R wrappers are exactly what the package generates
  src <- test_path("..", "..", "R", "wrappers.R")
  skip_if_not(file.exists(src), "source tree not available")
  committed <- paste(readLines(src), collapse = "\n")
  expect_true(endsWith(committed, sub("\n$", "", with_symbols)))
})

test_that("argument conversions give the documented messages in the documented order", {
  m <- matrix(as.numeric(1:6), 3)
  cases <- list(
    # count
    list(quote(rs_data_swiss_roll(10.5, 0.1, 1)),
         "Failed to convert a float to a whole number: not a whole number. Actual value received: 10.5"),
    list(quote(rs_data_swiss_roll(-1L, 0.1, 1)), "The value is too big: -1"),
    list(quote(rs_data_swiss_roll(-2, 0.1, 1)), "Failed to convert a float to a whole number: underflow"),
    list(quote(rs_data_swiss_roll(Inf, 0.1, 1)), "Failed to convert a float to a whole number: overflow"),
    list(quote(rs_data_swiss_roll(NaN, 0.1, 1)), "Failed to convert a float to a whole number: not a whole number"),
    list(quote(rs_data_swiss_roll(10, 0.1, NA)), "Must not be NA."),
    list(quote(rs_data_swiss_roll(10, 0.1, c(1, 2))), "Expected Scalar, got Doubles"),
    list(quote(rs_data_swiss_roll(10, 0.1, "1")), "Expected Numeric, got Strings"),
    list(quote(rs_data_swiss_roll(integer(0), 0.1, 1)), "Expected non zero length"),
    # number
    list(quote(rs_data_swiss_roll(10, NA_real_, 1)), "Must not be NA."),
    list(quote(rs_data_swiss_roll(10, TRUE, 1)), "Expected Numeric, got Logicals"),
    list(quote(rs_data_swiss_roll(10, numeric(0), 1)), "Expected non zero length"),
    # integer and double vectors; the second argument is not looked at when the first fails
    list(quote(rs_ari(c(1, 2), "x")), "Expected Integers got Doubles"),
    list(quote(rs_ari(1:2, "x")), "Expected Integers got Strings"),
    list(quote(rs_forceatlas2_from_graph(1L, 2L, 1L, 2, NULL, list(), 1, NULL, 0)), "Expected Doubles got Integers"),
    # matrices
    list(quote(rs_check_cluster_separation(matrix(1:4, 2), 1:2)), "Type mismatch"),
    list(quote(rs_check_cluster_separation(data.frame(a = 1), 1L)), "Expected Matrix, got List"),
    list(quote(rs_check_cluster_separation(1:3, 1L)), "Expected Matrix, got Integers"),
    # logical, nullable logical, string, list
    list(quote(rs_k_means(m, 2, list(), 1, NA)), "Must not be NA."),
    list(quote(rs_k_means(m, 2, list(), 1, 1)), "Expected Logicals got Doubles"),
    list(quote(rs_k_means(m, 2, list(), 1, c(TRUE, FALSE))), "Expected Scalar, got Logicals"),
    list(quote(rs_k_means(m, 2, 5, 1, TRUE)), "Expected List got Doubles"),
    list(quote(rs_umap(m, 2, 0.1, 1, 2, list(), 1, 1, 0)), "Expected Logicals got Doubles"),
    list(quote(rs_umap(m, 2, 0.1, 1, 2, list(), 1, logical(0), 0)), "Expected non zero length"),
    list(quote(rs_approx_nearest_neighbours(m, 1, NA_character_, list(), 1, 0)), "Must not be NA."),
    list(quote(rs_approx_nearest_neighbours(m, 1, 3, list(), 1, 0)), "Expected Strings got Doubles"),
    list(quote(rs_approx_nearest_neighbours(m, 1, c("a", "b"), list(), 1, 0)), "Expected Scalar, got Strings"),
    list(quote(rs_data_trajectory(10, 3, "linear", 5, 0.1, 1)), "Expected List got Doubles")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) conditionMessage(e))
    expect_true(startsWith(err, case[[2]]), info = paste(deparse(case[[1]]), "gave:", err))
  }
})

test_that("cluster separation lists within and between distances in pair order", {
  m <- matrix(c(0, 3, 0, 0, 4, 1), 3)  # rows (0,0), (3,4), (0,1)
  res <- rs_check_cluster_separation(m, c(0L, 0L, 1L))
  expect_named(res, c("within_dists", "between_dists"))
  expect_equal(res$within_dists, 5)
  expect_equal(res$between_dists, c(1, sqrt(9 + 9)))
  empty <- rs_check_cluster_separation(matrix(0, 1, 2), integer(0))
  expect_equal(empty, list(within_dists = numeric(0), between_dists = numeric(0)))
  zero_cols <- rs_check_cluster_separation(matrix(0, 4, 0), c(1L, 1L, 2L, NA))
  expect_equal(zero_cols$within_dists, 0)
  expect_equal(zero_cols$between_dists, rep(0, 5))
  expect_error(rs_check_cluster_separation(matrix(0, 3, 2), 1:2), "2 labels but embd has 3 rows")
})
