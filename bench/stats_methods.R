# Methods layer of the statistics library against plain R:
#  - random index sets (BENCH_SETS sets of 50 from 20000, default 1e5) at 1
#    and 8 threads against an R loop of sample.int; quality: the chi-squared
#    p-value of the inclusion counts (uniform sampling gives p well above
#    1e-3);
#  - recovery curves of a 200-gene set over BENCH_MOTIFS motifs (default
#    1e4) x 20000 genes, threshold 1000, against a vectorised R count
#    (tabulate + cumsum); quality: the curves are equal.
# Each line: task, quorvex seconds, R seconds, ratio, quality.
#
#   cmake -S . -B build && cmake --build build -j4   # once
#   Rscript bench/stats_methods.R
#
# quorvex runs through a small C++ driver (bench/stats_methods.cpp) linked
# against the core library of the CMake build, since no R routine calls the
# statistics library.
source("bench/common.R")
n_sets <- as.integer(Sys.getenv("BENCH_SETS", "100000"))
n_motifs <- as.integer(Sys.getenv("BENCH_MOTIFS", "10000"))
genes <- 20000L
dir <- tempfile("stats_methods_")
dir.create(dir)
driver <- compile_driver("stats_methods", dir, libs = c("-ltbb", "-lpthread"))
run <- function(...) as.numeric(strsplit(system2(driver, c(...), stdout = TRUE), ",")[[1]])
cat(sprintf("load average: %s\n", paste(readLines("/proc/loadavg"), collapse = " ")))

# random index sets
k <- 50L
tp <- system.time({
  set.seed(42)
  sets <- vector("list", n_sets)
  for (i in seq_len(n_sets)) sets[[i]] <- sample.int(genes, k)
})[["elapsed"]]
p_r <- chisq.test(tabulate(unlist(sets), genes))$p.value
rm(sets)
for (threads in c(1L, 8L)) {
  q <- run("sets", n_sets, k, genes, threads)
  cat(sprintf("sets   %6d x %d of %d, %d thread(s): quorvex %.3fs  R %.3fs  ratio %.3f  chi-squared p %.3g (R's sets %.3g)\n",
              n_sets, k, genes, threads, q[1], tp, q[1] / tp, q[2], p_r))
}

# recovery curves
t_max <- 1000L
set.seed(7)
rankings <- vapply(seq_len(n_motifs), function(i) sample.int(genes), integer(genes))
gene_set <- sample.int(genes, 200L)
con <- file(file.path(dir, "rankings.bin"), "wb")
writeBin(c(genes, n_motifs, t_max), con, size = 4)
writeBin(as.vector(rankings), con, size = 4)
close(con)
con <- file(file.path(dir, "set.bin"), "wb")
writeBin(c(length(gene_set), gene_set - 1L), con, size = 4)
close(con)
tp <- system.time({
  r <- rankings[gene_set, , drop = FALSE]
  keep <- r > 0L & r < t_max
  bins <- r[keep] + (col(r)[keep] - 1L) * (t_max - 1L)
  tab <- matrix(tabulate(bins, (t_max - 1L) * n_motifs), t_max - 1L)
  curves_r <- rbind(0L, apply(tab, 2, cumsum))  # t_max x motifs
})[["elapsed"]]
for (threads in c(1L, 8L)) {
  q <- run("curves", dir, threads)
  con <- file(file.path(dir, "curves.bin"), "rb")
  curves_q <- matrix(readBin(con, "integer", t_max * n_motifs, size = 4), t_max)
  close(con)
  cat(sprintf("curves %6d motifs x %d genes, T %d, %d thread(s): quorvex %.3fs  R %.3fs  ratio %.3f  equal %s\n",
              n_motifs, genes, t_max, threads, q[1], tp, q[1] / tp, identical(curves_q, curves_r)))
}
unlink(dir, recursive = TRUE)
