# Runs the package's testthat suite against the installed package and writes
# "passed failed skipped" (counted per test block) to the file given.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(testthat))
library(quorvex)
res <- testthat::test_dir("tests/testthat", package = "quorvex", load_package = "installed",
                          reporter = testthat::SummaryReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE, stop_on_warning = FALSE)
df <- as.data.frame(res)
failed <- df$failed > 0 | df$error
skipped <- !failed & df$skipped
passed <- !failed & !skipped
cat(sprintf("R: %d passed, %d failed, %d skipped\n", sum(passed), sum(failed), sum(skipped)))
writeLines(paste(sum(passed), sum(failed), sum(skipped)), args[[1]])
