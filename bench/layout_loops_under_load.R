# The epoch loops of t-SNE ("fft" and "bh"), PaCMAP and ForceAtlas2 on a
# shared machine: the optimiser stage time (from the progress lines) of two
# quorvex builds on a 20000 x 50 mixture, (a) as the machine is and (b) while
# one busy-loop R process per logical processor runs (started and ended by
# this script by process id). Prints each build's loaded / idle slowdown per
# method. The neighbours are searched once and handed over, so only the
# optimisers differ.
#
#   Rscript bench/layout_loops_under_load.R --before=DIR --after=DIR [--n=20000] [--reps=2] [--tasks=a,b]
#
# --tasks picks some of tsne_fft, tsne_bh, pacmap, fa2, umap (rs_umap's
# default Adam epochs) and evoc (its node embedding); all by default.
#
# Every run is its own R process; states alternate per round, builds
# interleave within each. Not run by CI.

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[1]) else default
}
n <- as.integer(arg_value("n", "20000"))
reps <- as.integer(arg_value("reps", "2"))
builds <- c(before = normalizePath(arg_value("before", ".Rlib")), after = normalizePath(arg_value("after", ".Rlib")))
cores <- parallel::detectCores()
source("bench/common.R")

data_file <- tempfile(fileext = ".rds")
saveRDS(mixture(n, 50, centres = 10, sd = 4, labels = "before"), data_file)

tasks <- list(
  tsne_fft = c("rs_tsne_from_knn(x, kd, 2L, 30, 'fft', list(n_epochs = 500L), 42L, FALSE, 1L)", "^Optimisation complete in "),
  tsne_bh = c("rs_tsne_from_knn(x, kd, 2L, 30, 'bh', list(n_epochs = 300L), 42L, FALSE, 1L)", "^Optimisation complete in "),
  pacmap = c("rs_pacmap(x, 2L, list(knn_method = 'exhaustive'), 42L, FALSE, 1L)", "^Optimisation done in "),
  fa2 = c("rs_forceatlas2_from_knn(x, kd15, 15L, list(), 42L, FALSE, 1L)", "^Optimisation complete in "),
  umap = c("rs_umap_from_knn(x, kd15, 2L, 0.1, 1, 15L, list(), 42L, NULL, 1L)", "^Optimised embedding in: "),
  evoc = c("rs_evoc(x, 15L, list(knn_method = 'exhaustive'), FALSE, 42L, NULL, 2L)", "^ \\.\\.\\. embedding done in ")
)
picked <- arg_value("tasks", "")
if (nzchar(picked)) tasks <- tasks[strsplit(picked, ",")[[1]]]
run_task <- function(task, build) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("suppressPackageStartupMessages(library(quorvex))",
               sprintf("x <- readRDS('%s')", data_file),
               "knn <- rs_approx_nearest_neighbours(x, 90L, 'exhaustive', list(dist_metric = 'euclidean'), 1L, 0L)",
               "kd <- list(k = 90L, indices = as.integer(knn$indices + 1L), dist = knn$dist)",
               "k15 <- rs_approx_nearest_neighbours(x, 15L, 'exhaustive', list(dist_metric = 'euclidean'), 1L, 0L)",
               "kd15 <- list(k = 15L, indices = as.integer(k15$indices + 1L), dist = k15$dist)",
               sprintf("invisible(%s)", tasks[[task]][1])), script)
  out <- system2("Rscript", script, stdout = TRUE, stderr = TRUE, env = sprintf("R_LIBS=%s", builds[[build]]))
  line <- grep(tasks[[task]][2], out, value = TRUE)
  if (!length(line)) return(NA_real_)
  v <- sub("\\.$", "", sub(tasks[[task]][2], "", line[1]))
  if (endsWith(v, "ms")) as.numeric(sub("ms$", "", v)) / 1000 else as.numeric(sub("s$", "", v))
}
start_load <- function() {
  as.integer(system(sprintf("for i in $(seq %d); do Rscript -e 'repeat {}' >/dev/null 2>&1 & echo $!; done", cores),
                    intern = TRUE))
}
stop_load <- function(pids) for (p in pids) tools::pskill(p)
measure <- function(state, round) {
  rows <- list()
  for (task in names(tasks)) for (b in names(builds)) {
    rows[[length(rows) + 1]] <- data.frame(round = round, state = state, task = task, build = b,
                                           seconds = run_task(task, b))
    message(paste(format(rows[[length(rows)]]), collapse = " "))
  }
  do.call(rbind, rows)
}

cat(sprintf("n = %d, %d logical processors, %d rounds\n", n, cores, reps))
cat("load average at the start:", system("uptime", intern = TRUE), "\n")
all <- list()
for (r in seq_len(reps)) {
  all[[length(all) + 1]] <- measure("idle", r)
  pids <- start_load()
  Sys.sleep(2)
  all[[length(all) + 1]] <- tryCatch(measure("loaded", r), finally = stop_load(pids))
}
all <- do.call(rbind, all)
cat("load average at the end:", system("uptime", intern = TRUE), "\n")
med <- aggregate(seconds ~ state + task + build, data = all, FUN = median)
for (task in names(tasks)) for (b in names(builds)) {
  s <- function(st) med$seconds[med$state == st & med$task == task & med$build == b]
  cat(sprintf("%-9s %-6s idle %7.2f s  loaded %7.2f s  loaded/idle %.2f\n", task, b, s("idle"), s("loaded"),
              s("loaded") / s("idle")))
}
