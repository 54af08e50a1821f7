# Statistics glue: named_numeric_vector on a named double vector of 10^6
# names, the name copy on R's thread (serial) against the parallel copy on
# the worker pool at 1, 2, 4 and 8 threads, for short and long names.
# Quality: the copied names equal the serial copy (1 = equal). Each figure
# is the best of 5 runs.
#
#   cmake -S . -B build && cmake --build build -j4   # once (core library)
#   Rscript bench/stats_glue.R [n]
#
# The driver (bench/stats_glue.cpp) embeds R and is linked against the core
# library of the CMake build plus the glue sources, since no R routine calls
# the statistics glue.
source("bench/common.R")
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e6
dir <- tempfile("stats_glue_")
dir.create(dir)
cppflags <- strsplit(system2("R", c("CMD", "config", "--cppflags"), stdout = TRUE), " ")[[1]]
ldflags <- strsplit(system2("R", c("CMD", "config", "--ldflags"), stdout = TRUE), " ")[[1]]
glue <- file.path("src/r", c("stats_convert.cpp", "stats_params.cpp", "params.cpp", "frame.cpp"))
driver <- compile_driver("stats_glue", dir, c(paste0("-I", system.file("include", package = "cpp11")), cppflags, glue),
                         c(ldflags, "-ltbb", "-lfftw3", "-lfftw3f"))
cat("load average:", system("cut -d' ' -f1-3 /proc/loadavg", intern = TRUE), "\n")
# short names fit the strings' inline buffer; long ones need a heap block each
for (prefix in c("g", "ENSEMBL_GENE_IDENTIFIER_")) {
  out <- system2(driver, c(format(n, scientific = FALSE), prefix, 5, 1, 2, 4, 8), stdout = TRUE,
                 env = paste0("R_HOME=", R.home()))
  res <- read.csv(text = out, header = FALSE,
                  col.names = c("mode", "threads", "n", "name_length", "seconds", "equal"))
  res$ratio_to_serial <- res$seconds / res$seconds[res$mode == "serial"]
  print(res, row.names = FALSE)
}
cat("load average:", system("cut -d' ' -f1-3 /proc/loadavg", intern = TRUE), "\n")
