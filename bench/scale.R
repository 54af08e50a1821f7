# Growth to a million points: default-parameter runs of rs_umap, rs_tsne
# ("fft"), rs_pacmap and rs_evoc, each with knn_method "hnsw" and "nndescent",
# and rs_k_means (k = 100), beside uwot (Annoy, all threads) and Rtsne (all
# threads), on a 50-dimensional mixture of 100 clusters at 10^5, 3 x 10^5 and
# 10^6 points and on Fashion-MNIST's 70000 images. Every run is its own
# Rscript child under a time-out; each row records the wall time of the call,
# the child's peak resident memory (VmHWM), the load average at its start and
# the stage lines the method printed (verbose). Full child logs are kept.
#
#   R_LIBS=$PWD/.Rlib QUORVEX_NUM_THREADS=8 Rscript bench/scale.R \
#     [--sizes=1e5,3e5,1e6] [--data=mixture,fmnist] [--tasks=umap_hnsw,...] \
#     [--timeout=1800] [--threads=8] [--out=scale.csv] [--logs=DIR] [--datadir=DIR]
#
# Every option can also come from the environment: SCALE_SIZES, SCALE_DATA,
# SCALE_TASKS, SCALE_TIMEOUT, SCALE_THREADS, SCALE_OUT, SCALE_LOGS, SCALE_DATADIR
# (where the generated data sets are cached as .rds). Rows are
# appended to the CSV as they finish, so a partial run leaves its figures.
# "fmnist" always runs at its full 70000 images (sizes do not apply to it).
# `--render=a.csv,b.csv` only prints the rows of those CSVs as a markdown
# table (for bench/README.md). Tasks (default: all, in this order): umap_hnsw, umap_nndescent, tsne_hnsw,
# tsne_nndescent, pacmap_hnsw, pacmap_nndescent, evoc_hnsw, evoc_nndescent,
# kmeans, uwot, rtsne; tsne_memory (not in the default list) is rs_tsne "fft"
# with "hnsw", one epoch and 32-bit floats, for the peak memory of the
# affinities, and tsne_spectral (not in the default list either) the same
# call with init = "spectral", for the peak of the spectral start. Needs GNU timeout, uwot (Debian: r-cran-uwot), Rtsne
# and dataset-fashion-mnist. Not run by CI.

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) return(sub(sprintf("^--%s=", name), "", hit[1]))
  env <- Sys.getenv(paste0("SCALE_", toupper(name)), "")
  if (nzchar(env)) env else default
}
split_opt <- function(s) strsplit(gsub("\\s", "", s), ",")[[1]]

all_tasks <- c("umap_hnsw", "umap_nndescent", "tsne_hnsw", "tsne_nndescent", "pacmap_hnsw", "pacmap_nndescent",
               "evoc_hnsw", "evoc_nndescent", "kmeans", "uwot", "rtsne", "tsne_memory", "tsne_spectral")
sizes <- as.integer(as.numeric(split_opt(option("sizes", "1e5,3e5,1e6"))))
data_names <- split_opt(option("data", "mixture,fmnist"))
tasks <- split_opt(option("tasks", paste(setdiff(all_tasks, c("tsne_memory", "tsne_spectral")), collapse = ",")))
timeout_s <- as.integer(option("timeout", "1800"))
threads <- as.integer(option("threads", Sys.getenv("QUORVEX_NUM_THREADS", "8")))
out_csv <- option("out", "scale.csv")
log_dir <- option("logs", file.path(tempdir(), "scale_logs"))
data_dir <- option("datadir", file.path(tempdir(), "scale_data"))
bad <- setdiff(tasks, all_tasks)
if (length(bad)) stop("unknown task(s): ", paste(bad, collapse = ", "))
dir.create(log_dir, showWarnings = FALSE, recursive = TRUE)
dir.create(data_dir, showWarnings = FALSE, recursive = TRUE)

# --- data ---------------------------------------------------------------------

# data set-up from bench/common.R, in this script's draw order
source("bench/common.R")
scale_mixture <- function(n) mixture(n, 50, centres = 100, sd = 4, labels = "before")

# One uncompressed .rds per data set and size, written once and read by the
# children (so a child's peak memory holds the data once, not its making).
data_file <- function(name, n) {
  f <- file.path(data_dir, sprintf("%s_%d.rds", name, n))
  if (file.exists(f)) return(f)
  x <- switch(name, mixture = scale_mixture(n), fmnist = fashion_mnist(scale = 255))
  if (is.null(x)) return(NA_character_)
  saveRDS(x, f, compress = FALSE)
  f
}

# --- child runs ---------------------------------------------------------------

task_call <- function(task) {
  parts <- strsplit(task, "_")[[1]]
  knn <- if (length(parts) > 1) parts[2] else ""
  switch(parts[1],
    umap = sprintf("rs_umap(x, 2L, 0.1, 1, 15L, list(knn_method = '%s'), 42L, NULL, 1L)", knn),
    tsne = if (knn == "memory")
      # the affinities' peak: one epoch, 32-bit
      "rs_tsne(x, 2L, 30, 'fft', list(knn_method = 'hnsw', n_epochs = 1L), 42L, FALSE, 1L)"
    else if (knn == "spectral")
      # the same with the spectral start
      "rs_tsne(x, 2L, 30, 'fft', list(knn_method = 'hnsw', n_epochs = 1L, init = 'spectral'), 42L, FALSE, 1L)"
    else sprintf("rs_tsne(x, 2L, 30, 'fft', list(knn_method = '%s'), 42L, NULL, 1L)", knn),
    pacmap = sprintf("rs_pacmap(x, 2L, list(knn_method = '%s'), 42L, NULL, 1L)", knn),
    evoc = sprintf("rs_evoc(x, 15L, list(knn_method = '%s'), FALSE, 42L, NULL, 1L)", knn),
    kmeans = "rs_k_means(x, 100L, list(), 42L, TRUE)",
    uwot = sprintf("uwot::umap(x, n_neighbors = 15, min_dist = 0.1, nn_method = 'annoy', n_threads = %d, n_sgd_threads = %d, verbose = TRUE)",
                   threads, threads),
    rtsne = sprintf("Rtsne::Rtsne(x, perplexity = 30, num_threads = %d, check_duplicates = FALSE, verbose = TRUE)", threads))
}

# idle: a one-minute load average below 1 at the start
machine_of <- function(la) if (as.numeric(sub(" .*$", "", la)) < 1) "idle machine" else "busy machine"

# The child prints its elapsed time and its own VmHWM after the call; the
# call's output (stage lines) goes to the log with a time stamp per line, so
# a stage that hangs shows where.
run_task_child <- function(task, file, log) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    if (!task %in% c("uwot", "rtsne")) "suppressPackageStartupMessages(library(quorvex))",
    sprintf("x <- readRDS('%s')", file),
    "t0 <- proc.time()[['elapsed']]",
    sprintf("y <- %s", task_call(task)),
    "t1 <- proc.time()[['elapsed']]",
    "hwm <- grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)",
    "cat(sprintf('\\nSCALE_ELAPSED %.3f\\nSCALE_HWM_KB %s\\n', t1 - t0, gsub('[^0-9]', '', hwm)))"), script)
  env <- c(sprintf("QUORVEX_NUM_THREADS=%d", threads), sprintf("R_LIBS=%s", Sys.getenv("R_LIBS")))
  # stdbuf keeps the child's lines unbuffered so that the time stamps mean something
  cmd <- sprintf("%s timeout --kill-after=30 %d Rscript %s 2>&1 | while IFS= read -r l; do printf '%%s %%s\\n' \"$(date +%%s.%%N | cut -c1-14)\" \"$l\"; done > %s; exit ${PIPESTATUS[0]}",
                 paste(env, collapse = " "), timeout_s, script, shQuote(log))
  rc <- system2("bash", c("-c", shQuote(cmd)))
  stamped <- readLines(log, warn = FALSE)
  lines <- sub("^[0-9.]+ ", "", stamped)
  num <- function(key) {
    l <- grep(sprintf("^%s ", key), lines, value = TRUE)
    if (length(l)) as.numeric(sub(sprintf("^%s ", key), "", l[1])) else NA_real_
  }
  list(rc = rc, seconds = num("SCALE_ELAPSED"), hwm_gb = num("SCALE_HWM_KB") / 2^20, lines = lines, stamped = stamped)
}

# Durations as the methods print them ("427.56ms", "1.2s", "3µs").
as_seconds <- function(v) {
  m <- regmatches(v, regexpr("[0-9.]+ ?(ns|µs|us|ms|s|min)\\b", v))
  if (!length(m)) return(NA_real_)
  unit <- sub("^[0-9.]+ ?", "", m)
  as.numeric(sub(" ?[a-zµ]+$", "", m)) * switch(unit, ns = 1e-9, "µs" = 1e-6, us = 1e-6, ms = 1e-3, s = 1, min = 60)
}

# The lines that name a stage and its duration (not the per-epoch lines),
# joined for the table.
stage_summary <- function(stamped) {
  lines <- sub("^[0-9.]+ ", "", stamped)
  keep <- grep("( in:? [0-9.]+ ?(ns|µs|ms|s|min)\\b|[0-9.]+ ?(ms|s) elapsed|time-?out)", lines, value = TRUE)
  keep <- grep("^(SCALE_|\\s*(Completed )?[Ee]poch )", keep, invert = TRUE, value = TRUE)
  if (!length(keep)) {
    # no durations printed (k-means, the peers): each line with the seconds
    # since the child's first line
    at <- suppressWarnings(as.numeric(sub(" .*$", "", stamped)))
    ok <- !is.na(at) & !grepl("^(SCALE_|\\s*$|.*[Ee]poch|.*[Ii]teration [0-9]|\\s*[0-9]+%|\\[|\\*)", lines)
    keep <- sprintf("+%.1fs %s", at[ok] - at[which(!is.na(at))[1]], trimws(lines[ok]))
  }
  if (length(keep) > 12) keep <- c(head(keep, 6), "...", tail(keep, 5))
  paste(trimws(keep), collapse = " | ")
}

# t-SNE: seconds per optimiser iteration, from the time stamps of the first
# and last "Epoch e/N" lines (so a run cut by the time-out still gives it).
seconds_per_iteration <- function(stamped, task) {
  if (!startsWith(task, "tsne")) return(NA_real_)
  l <- grep("^[0-9.]+ +Epoch [0-9]+/", stamped, value = TRUE)
  if (length(l) < 2) return(NA_real_)
  at <- as.numeric(sub(" .*$", "", l))
  e <- as.numeric(sub("^[0-9.]+ +Epoch ([0-9]+)/.*$", "\\1", l))
  (at[length(at)] - at[1]) / (e[length(e)] - e[1])
}

status_of <- function(rc, seconds) {
  if (rc %in% c(124L, 137L)) sprintf("time-out (%d s)", timeout_s)
  else if (rc != 0L) sprintf("failed (exit %d)", rc)
  else if (is.na(seconds)) "no result"
  else "ok"
}

# --- tables -------------------------------------------------------------------

markdown_table <- function(rows) {
  rows$ratio <- NA_real_
  for (i in seq_len(nrow(rows))) {
    # quorvex time over the peer's on the same data and size
    peer <- switch(sub("_.*$", "", rows$task[i]), umap = "uwot", tsne = "rtsne", NA)
    j <- which(rows$data == rows$data[i] & rows$n == rows$n[i] & rows$task == peer & rows$status == "ok")
    # several peer rows: the one started at the nearest load average
    load1 <- function(k) as.numeric(sub(" .*$", "", rows$load_avg[k]))
    if (length(j) > 1) j <- j[which.min(abs(load1(j) - load1(i)))]
    if (length(j) && rows$status[i] == "ok") rows$ratio[i] <- round(rows$seconds[i] / rows$seconds[j[1]], 2)
  }
  fmt <- function(v) ifelse(is.na(v), "", as.character(v))
  out <- c("| data | n | run | status | seconds | peak GB | s/iter | vs peer | load average at start | stages |",
           "|---|---|---|---|---|---|---|---|---|---|")
  machine <- if (is.null(rows$machine)) rep("busy machine", nrow(rows)) else rows$machine
  sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s (%s) | %s |", rows$data, format(rows$n, big.mark = " ", scientific = FALSE),
          rows$task, rows$status, fmt(rows$seconds), fmt(rows$peak_gb), fmt(rows$s_per_iter), fmt(rows$ratio),
          rows$load_avg, machine, gsub("\\|", "/", rows$stages)) -> body
  c(out, body)
}

render <- option("render", "")
if (nzchar(render)) {
  rows <- do.call(rbind, lapply(split_opt(render), read.csv, stringsAsFactors = FALSE))
  writeLines(markdown_table(rows))
  quit(save = "no")
}

cat(sprintf("scale bench: sizes %s, data %s, tasks %s, %d threads, time-out %d s\n",
            paste(sizes, collapse = ","), paste(data_names, collapse = ","), paste(tasks, collapse = ","),
            threads, timeout_s))
la0 <- load_average()
cat(sprintf("%s; load average at the start: %s\n", machine_of(la0), la0))

runs <- list()
for (d in data_names) {
  ns <- if (d == "fmnist") 70000L else sizes
  for (n in ns) runs[[length(runs) + 1]] <- list(data = d, n = n)
}

for (r in runs) {
  f <- data_file(r$data, r$n)
  if (is.na(f)) {
    cat(sprintf("%s: data not available, skipped\n", r$data))
    next
  }
  for (task in tasks) {
    log <- file.path(log_dir, sprintf("%s_%d_%s.log", r$data, r$n, task))
    la <- load_average()
    cat(sprintf("%s  %-8s n=%-8d %-17s load %s ... ", format(Sys.time(), "%H:%M:%S"), r$data, r$n, task, la))
    res <- run_task_child(task, f, log)
    status <- status_of(res$rc, res$seconds)
    row <- data.frame(data = r$data, n = r$n, task = task, threads = threads, status = status,
                      seconds = round(res$seconds, 1), peak_gb = round(res$hwm_gb, 2),
                      s_per_iter = round(seconds_per_iteration(res$stamped, task), 3),
                      load_avg = la, machine = machine_of(la), stages = stage_summary(res$stamped),
                      log = log, stringsAsFactors = FALSE)
    cat(sprintf("%s %.1f s, %.2f GB\n", status, row$seconds, row$peak_gb))
    write.table(row, out_csv, sep = ",", append = file.exists(out_csv), col.names = !file.exists(out_csv),
                row.names = FALSE, qmethod = "double")
  }
}

if (file.exists(out_csv)) writeLines(markdown_table(read.csv(out_csv, stringsAsFactors = FALSE)))
