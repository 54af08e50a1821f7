# The worker pool on a shared machine: default rs_umap and the "kmknn"
# neighbour search on a 20000 x 50 mixture and on 20000 Fashion-MNIST images,
# against uwot (all threads), (a) on an idle machine and (b) while one
# busy-loop R process per logical processor runs. Prints the wall times, the
# stage lines of rs_umap (kNN, graph, start, optimiser), the ratios
# quorvex / uwot in both states and each side's loaded / idle slowdown.
#
#   R_LIBS=$PWD/.Rlib Rscript bench/pool_under_load.R [--n=20000] [--reps=2] [--lib=DIR] [--before=DIR]
#
# --lib=DIR measures the quorvex installed in DIR instead (for the figures of
# an older build, e.g. the last OpenMP one installed with
# `R CMD INSTALL --library=DIR` from that commit); --before=DIR adds the
# quorvex installed in DIR as a second contender ("before") in the same
# rounds; --no-knn leaves out the neighbour search alone. Every measurement runs in its own R process. The idle and loaded
# states alternate for --reps rounds, the contenders interleaved within each,
# so a machine whose other load drifts hits all of them alike; the tables
# give the median of the rounds. Needs uwot (Debian: r-cran-uwot) and, for Fashion-MNIST,
# dataset-fashion-mnist. Start it on an idle machine (load average below 1).
# Not run by CI.

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[1]) else default
}
n <- as.integer(arg_value("n", "20000"))
lib <- arg_value("lib", "")
before <- arg_value("before", "")
reps <- as.integer(arg_value("reps", "2"))
with_knn <- !("--no-knn" %in% args)
cores <- parallel::detectCores()
r_libs <- paste(c(if (nzchar(lib)) normalizePath(lib), Sys.getenv("R_LIBS")), collapse = ":")

source("bench/common.R")

data_sets <- list(mixture = mixture(n, 50, centres = 10, sd = 4, labels = "before"),
                  fmnist = fashion_mnist(n, files = "train", scale = 255))
data_sets <- data_sets[!vapply(data_sets, is.null, logical(1))]
files <- vapply(names(data_sets), function(nm) {
  f <- tempfile(fileext = ".rds")
  saveRDS(data_sets[[nm]], f)
  f
}, character(1))

# One task in a fresh R process; returns the elapsed seconds and the lines
# the task printed.
tasks <- Filter(Negate(is.null), list(
  quorvex_umap = "y <- rs_umap(x, 2L, 0.1, 1, 15L, list(), 42L, NULL, 1L)",
  quorvex_kmknn = if (with_knn) "y <- rs_approx_nearest_neighbours(x, 16L, 'kmknn', list(), 42L, 0L)",
  quorvex_before = if (nzchar(before)) "y <- rs_umap(x, 2L, 0.1, 1, 15L, list(), 42L, NULL, 1L)",
  uwot_umap = sprintf("y <- uwot::umap(x, n_neighbors = 15, min_dist = 0.1, n_threads = %d, n_sgd_threads = %d)", cores, cores)
))
run_task <- function(task, file) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  libs <- if (task == "quorvex_before") paste(c(normalizePath(before), Sys.getenv("R_LIBS")), collapse = ":") else r_libs
  writeLines(c(if (startsWith(task, "quorvex")) "suppressPackageStartupMessages(library(quorvex))",
               sprintf("x <- readRDS('%s')", file),
               sprintf("t <- system.time({%s})[['elapsed']]", tasks[[task]]),
               "cat('ELAPSED', t, '\\n')"), script)
  out <- system2("Rscript", script, stdout = TRUE, stderr = FALSE, env = sprintf("R_LIBS=%s", libs))
  t <- as.numeric(sub("^ELAPSED ", "", grep("^ELAPSED", out, value = TRUE)))
  list(t = if (length(t)) t else NA_real_, lines = out)
}

stage_times <- function(lines) {
  keys <- c(knn = "^kNN search done in:? ", graph = "^Finalised graph generation in ",
            init = "^Initialised embedding in:? ", optimise = "^Optimised embedding in:? ")
  vapply(keys, function(k) {
    l <- grep(k, lines, value = TRUE)
    if (!length(l)) return(NA_character_)
    sub("\\.$", "", sub(k, "", l[1]))
  }, character(1))
}

# Busy loops: one R process per logical processor, ended by process id.
start_load <- function() {
  ids <- system(sprintf("for i in $(seq %d); do Rscript -e 'repeat {}' >/dev/null 2>&1 & echo $!; done", cores),
                intern = TRUE)
  as.integer(ids)
}
stop_load <- function(pids) for (p in pids) tools::pskill(p)

measure <- function(state) {
  rows <- list()
  for (d in names(files)) for (task in names(tasks)) {
    r <- run_task(task, files[[d]])
    st <- if (task %in% c("quorvex_umap", "quorvex_before")) stage_times(r$lines) else rep(NA_character_, 4)
    rows[[length(rows) + 1]] <- data.frame(state = state, data = d, task = task, seconds = round(r$t, 2),
                                           knn = st[1], graph = st[2], init = st[3], optimise = st[4],
                                           row.names = NULL)
    # a row as soon as it is measured, for long runs
    message(paste(format(rows[[length(rows)]]), collapse = " "))
  }
  do.call(rbind, rows)
}

cat(sprintf("n = %d, %d logical processors, quorvex from %s, %d rounds\n", n, cores,
            if (nzchar(lib)) lib else "R_LIBS", reps))
cat("load average at the start:", system("uptime", intern = TRUE), "\n")
rounds <- list()
for (r in seq_len(reps)) {
  rounds[[length(rounds) + 1]] <- cbind(round = r, measure("idle"))
  pids <- start_load()
  Sys.sleep(2)
  rounds[[length(rounds) + 1]] <- cbind(round = r, tryCatch(measure("loaded"), finally = stop_load(pids)))
}
all <- do.call(rbind, rounds)
print(all, row.names = FALSE)
cat("load average at the end:", system("uptime", intern = TRUE), "\n")
med <- aggregate(seconds ~ state + data + task, data = all, FUN = median)
idle <- med[med$state == "idle", ]
loaded <- med[med$state == "loaded", ]

for (d in names(files)) {
  q_idle <- idle$seconds[idle$data == d & idle$task == "quorvex_umap"]
  q_load <- loaded$seconds[loaded$data == d & loaded$task == "quorvex_umap"]
  u_idle <- idle$seconds[idle$data == d & idle$task == "uwot_umap"]
  u_load <- loaded$seconds[loaded$data == d & loaded$task == "uwot_umap"]
  k_idle <- c(idle$seconds[idle$data == d & idle$task == "quorvex_kmknn"], NA)[1]
  k_load <- c(loaded$seconds[loaded$data == d & loaded$task == "quorvex_kmknn"], NA)[1]
  cat(sprintf("%-8s quorvex/uwot idle %.2f, loaded %.2f; loaded/idle quorvex %.2f, uwot %.2f; kmknn loaded/idle %.2f\n",
              d, q_idle / u_idle, q_load / u_load, q_load / q_idle, u_load / u_idle, k_load / k_idle))
  if (nzchar(before)) {
    b_idle <- idle$seconds[idle$data == d & idle$task == "quorvex_before"]
    b_load <- loaded$seconds[loaded$data == d & loaded$task == "quorvex_before"]
    cat(sprintf("%-8s before: quorvex/uwot idle %.2f, loaded %.2f; loaded/idle %.2f\n",
                d, b_idle / u_idle, b_load / u_load, b_load / b_idle))
  }
}
