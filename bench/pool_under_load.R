# The worker pool on a shared machine: default rs_umap and the "kmknn"
# neighbour search on a 20000 x 50 mixture and on 20000 Fashion-MNIST images,
# against uwot (all threads), (a) on an idle machine and (b) while one
# busy-loop R process per logical processor runs. Prints the wall times, the
# stage lines of rs_umap (kNN, graph, start, optimiser), the ratios
# quorvex / uwot in both states and each side's loaded / idle slowdown.
#
#   R_LIBS=$PWD/.Rlib Rscript bench/pool_under_load.R [--n=20000] [--lib=DIR]
#
# --lib=DIR measures the quorvex installed in DIR instead (for the figures of
# an older build, e.g. the last OpenMP one installed with
# `R CMD INSTALL --library=DIR` from that commit). Every measurement runs in
# its own R process. Needs uwot (Debian: r-cran-uwot) and, for Fashion-MNIST,
# dataset-fashion-mnist. Start it on an idle machine (load average below 1).
# Not run by CI.

source("bench/common.R")
args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[1]) else default
}
n <- as.integer(arg_value("n", "20000"))
lib <- arg_value("lib", "")
cores <- parallel::detectCores()
r_libs <- paste(c(if (nzchar(lib)) normalizePath(lib), Sys.getenv("R_LIBS")), collapse = ":")

data_sets <- list(mixture = mixture(n, 50, centres = 10, sd = 4, seed = 1, labels = "before"),
                  fmnist = fashion_mnist(n, files = "train", scale = 255))
data_sets <- data_sets[!vapply(data_sets, is.null, logical(1))]

# One task in a fresh R process; returns the elapsed seconds and the lines
# the task printed.
tasks <- c(
  quorvex_umap = "rs_umap(x, 2L, 0.1, 1, 15L, list(), 42L, NULL, 1L)",
  quorvex_kmknn = "rs_approx_nearest_neighbours(x, 16L, 'kmknn', list(), 42L, 0L)",
  uwot_umap = sprintf("uwot::umap(x, n_neighbors = 15, min_dist = 0.1, n_threads = %d, n_sgd_threads = %d)", cores, cores)
)
run_task <- function(task, x) {
  r <- run_child(x, tasks[[task]], pkg = if (startsWith(task, "quorvex")) "quorvex" else "uwot",
                 env = sprintf("R_LIBS=%s", r_libs))
  list(t = r$t, lines = r$lines)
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
  for (d in names(data_sets)) for (task in names(tasks)) {
    r <- run_task(task, data_sets[[d]])
    st <- if (task == "quorvex_umap") stage_times(r$lines) else rep(NA_character_, 4)
    rows[[length(rows) + 1]] <- data.frame(state = state, data = d, task = task, seconds = round(r$t, 2),
                                           knn = st[1], graph = st[2], init = st[3], optimise = st[4],
                                           row.names = NULL)
  }
  do.call(rbind, rows)
}

cat(sprintf("n = %d, %d logical processors, quorvex from %s\n", n, cores, if (nzchar(lib)) lib else "R_LIBS"))
cat("load average at the start:", system("uptime", intern = TRUE), "\n")
idle <- measure("idle")
pids <- start_load()
Sys.sleep(2)
loaded <- tryCatch(measure("loaded"), finally = stop_load(pids))
all <- rbind(idle, loaded)
print(all, row.names = FALSE)

for (d in names(data_sets)) {
  q_idle <- idle$seconds[idle$data == d & idle$task == "quorvex_umap"]
  q_load <- loaded$seconds[loaded$data == d & loaded$task == "quorvex_umap"]
  u_idle <- idle$seconds[idle$data == d & idle$task == "uwot_umap"]
  u_load <- loaded$seconds[loaded$data == d & loaded$task == "uwot_umap"]
  k_idle <- idle$seconds[idle$data == d & idle$task == "quorvex_kmknn"]
  k_load <- loaded$seconds[loaded$data == d & loaded$task == "quorvex_kmknn"]
  cat(sprintf("%-8s quorvex/uwot idle %.2f, loaded %.2f; loaded/idle quorvex %.2f, uwot %.2f; kmknn loaded/idle %.2f\n",
              d, q_idle / u_idle, q_load / u_load, q_load / q_idle, u_load / u_idle, k_load / k_idle))
}
