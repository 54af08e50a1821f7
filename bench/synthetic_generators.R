# Times the synthetic-data generators against scikit-learn's make_blobs and
# make_swiss_roll at the same sizes. Informative only: our generators are
# serial by design (one random stream per call).
#
#   R_LIBS=$PWD/.Rlib Rscript bench/synthetic_generators.R
#
# Set PYTHON to an interpreter with scikit-learn (default: the first of
# python3, /usr/bin/python3 that imports sklearn).
library(quorvex)
source("bench/common.R")

best_of <- function(reps, f) min(vapply(seq_len(reps), function(i) timed(f())$seconds, 0))

find_python <- function() {
  candidates <- c(Sys.getenv("PYTHON"), "python3", "/usr/bin/python3")
  for (p in candidates[nzchar(candidates)]) {
    ok <- suppressWarnings(system2(p, c("-c", shQuote("import sklearn")), stdout = FALSE, stderr = FALSE))
    if (identical(ok, 0L)) return(p)
  }
  NULL
}

sklearn_time <- function(python, call, reps) {
  code <- sprintf(paste(
    "import time, sklearn.datasets as d",
    "best = min((lambda t0: (%s, time.perf_counter() - t0)[1])(time.perf_counter()) for _ in range(%d))",
    "print(best)", sep = "\n"), call, reps)
  as.numeric(system2(python, c("-c", shQuote(code)), stdout = TRUE))
}

cases <- list(
  list(name = "clusters 1e6 x 50, 10 clusters",
       ours = function() rs_data_clusters(1e6, 50, 10, 1),
       peer = "d.make_blobs(n_samples=1000000, n_features=50, centers=10, random_state=1)"),
  list(name = "swiss roll 1e7, noise 0.1",
       ours = function() rs_data_swiss_roll(1e7, 0.1, 1),
       peer = "d.make_swiss_roll(n_samples=10000000, noise=0.1, random_state=1)")
)

python <- find_python()
reps <- 3
for (case in cases) {
  ours <- best_of(reps, case$ours)
  if (is.null(python)) {
    cat(sprintf("%-34s quorvex %.2fs   scikit-learn not available\n", case$name, ours))
    next
  }
  peer <- sklearn_time(python, case$peer, reps)
  cat(sprintf("%-34s quorvex %.2fs   scikit-learn %.2fs   ratio %.2f\n", case$name, ours, peer, ours / peer))
}
