# The sparse LDL^T of the spectral start's shift-and-invert road, stage by
# stage (ordering and symbolic count, numeric factor, one solve) with the
# peak resident size, through the driver bench/ordering.cpp, for this
# checkout and, side by side, for another one (BENCH_BASE: a checkout whose
# CMake build/ holds its libquorvex_core.a, e.g. the commit before a change).
# Graphs:
#  - a chain of n vertices with vertex 1 also joined to the last h vertices
#    (a hub): 10^6 with h = 1500 and 3000, 10^7 with h = 430; and 10^6 with
#    h = 3000 at vertex 0, where 32-bit indices overflow the same hash but
#    the ordering still returns;
#  - the symmetrised 15-NN graph (hnsw) of bench/scale.R's mixture of 100
#    Gaussian clusters in 50 dimensions, at BENCH_N points (default 10^6).
# Every run is its own process under a time-out (BENCH_TIMEOUT, default 120
# s), started once the one-minute load average is below 1 (at most 5 minutes
# of waiting; the load is written beside each row).
#
#   cmake -S . -B build && cmake --build build -j4 --target quorvex_core   # both checkouts
#   R_LIBS=$PWD/.Rlib BENCH_BASE=/path/to/other/checkout Rscript bench/ordering.R
suppressPackageStartupMessages(library(quorvex))
source("bench/common.R")

n_knn <- as.integer(as.numeric(Sys.getenv("BENCH_N", "1e6")))
timeout_s <- as.integer(Sys.getenv("BENCH_TIMEOUT", "120"))
base <- Sys.getenv("BENCH_BASE", "")
dir <- Sys.getenv("BENCH_DIR", tempfile("ordering_bench"))
dir.create(dir, showWarnings = FALSE, recursive = TRUE)

cat(sprintf("load average at the start: %s\n", load_average()))

compile_at <- function(root, tag) compile_driver("ordering", dir, libs = "-ltbb", root = root,
                                                 out = file.path(dir, paste0("ordering_", tag)))
drivers <- c(this = compile_at(".", "this"))
if (nzchar(base)) drivers <- c(base = compile_at(base, "base"), drivers)

# The 15-NN graph of the mixture, union of both directions, weights 1;
# written once per BENCH_DIR and size.
graph_n <- function() {
  f <- file.path(dir, "graph.bin")
  if (!file.exists(f)) return(NA)
  con <- file(f, "rb")
  on.exit(close(con))
  readBin(con, "integer", 1, size = 4)
}
if (identical(graph_n(), n_knn)) cat("reusing", file.path(dir, "graph.bin"), "\n") else {
  x <- mixture(n_knn, 50, centres = 100, sd = 4, labels = "before")
  nn <- rs_approx_nearest_neighbours(x, 15L, "hnsw", list(), 42L, 0L)
  rm(x)
  i <- rep(seq_len(n_knn) - 1L, each = 15L)
  j <- as.integer(nn$indices)
  key <- unique(c(as.numeric(i) * n_knn + j, as.numeric(j) * n_knn + i))
  rm(nn, i, j)
  con <- file(file.path(dir, "graph.bin"), "wb")
  writeBin(c(n_knn, length(key)), con, size = 4)
  writeBin(as.integer(key %/% n_knn), con, size = 4)
  writeBin(as.integer(key %% n_knn), con, size = 4)
  writeBin(rep(1, length(key)), con)
  close(con)
  rm(key)
  invisible(gc())
}

cases <- list(
  list(name = "chain 10^6, hub 1500", args = c("hub", "1000000", "1500")),
  list(name = "chain 10^6, hub 3000", args = c("hub", "1000000", "3000")),
  list(name = "chain 10^6, hub 3000 at vertex 0", args = c("hub", "1000000", "3000", "0")),
  list(name = "chain 10^7, hub 430", args = c("hub", "10000000", "430")),
  list(name = sprintf("15-NN graph of the mixture, n = %d", n_knn), args = c("graph", dir)))

one_minute_load <- function() as.numeric(sub(" .*$", "", load_average()))
wait_idle <- function() for (i in 1:30) if (one_minute_load() < 1) return(invisible()) else Sys.sleep(10)

rows <- list()
for (cs in cases) for (build in names(drivers)) {
  wait_idle()
  la <- load_average()
  t0 <- proc.time()[["elapsed"]]
  out <- suppressWarnings(system2("timeout", c("--kill-after=5", timeout_s, drivers[[build]], cs$args),
                                  stdout = TRUE, stderr = FALSE))
  wall <- proc.time()[["elapsed"]] - t0
  rc <- attr(out, "status")
  f <- if (is.null(rc) && length(out)) strsplit(tail(out, 1), ",")[[1]] else character()
  status <- if (!is.null(rc) && rc %in% c(124L, 137L)) sprintf("time-out (%d s)", timeout_s)
            else if (length(f) == 6) "ok" else if (length(f)) f[1] else sprintf("failed (exit %s)", rc)
  num <- function(k) if (length(f) == 6) as.numeric(f[k]) else NA_real_
  rows[[length(rows) + 1]] <- data.frame(graph = cs$name, build = build, status = status,
                                         analyse_s = if (length(f) == 3) as.numeric(f[2]) else num(1), factorise_s = num(2), solve_s = num(3),
                                         factor_entries = num(4), residual = num(5),
                                         peak_mb = if (length(f) == 6) num(6) else if (length(f) == 3) as.numeric(f[3]) else NA,
                                         wall_s = round(wall, 1), load = la, stringsAsFactors = FALSE)
  cat(sprintf("%-40s %-5s %s\n", cs$name, build, status))
}
tab <- do.call(rbind, rows)
cat("\n| graph | build | status | ordering and count s | factor s | mean solve s | factor entries | residual | peak MB | load average at start |\n")
cat("|---|---|---|---|---|---|---|---|---|---|\n")
for (r in seq_len(nrow(tab))) with(tab[r, ], cat(sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
  graph, build, status, format(analyse_s), format(factorise_s), format(solve_s),
  format(factor_entries, big.mark = " "), format(residual, digits = 2), format(peak_mb), load)))
if (nzchar(base)) {
  cat("\nthis / base, where both finished:\n")
  for (g in unique(tab$graph)) {
    a <- tab[tab$graph == g & tab$build == "this", ]
    b <- tab[tab$graph == g & tab$build == "base", ]
    if (a$status == "ok" && b$status == "ok")
      cat(sprintf("  %s: ordering and count %.2fx, peak %.2fx\n", g, a$analyse_s / b$analyse_s, a$peak_mb / b$peak_mb))
    else cat(sprintf("  %s: this %s, base %s\n", g, a$status, b$status))
  }
}
