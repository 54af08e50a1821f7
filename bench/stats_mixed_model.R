# Random-intercept linear mixed model of quorvex (sufficient statistics from
# the raw data, then REML with Satterthwaite df) against lme4's lmer on the
# same data, y ~ x1 + x2 + x3 + x4 + (1 | g) (p = 5 fixed effects).
# Each line: n, G, quorvex seconds (statistics + fit), lmer seconds, ratio,
# and the largest relative difference from lmer's result as the quality
# figure (beta, standard errors and sigma^2 relative to their own size, tau^2
# relative to sigma^2). With lmerTest installed, a second figure compares the
# Satterthwaite df with lmerTest's, whose own time is shown apart (n <= 2e5).
#
#   cmake -S . -B build && cmake --build build -j4   # once
#   Rscript bench/stats_mixed_model.R [scale]        # scale 1: n = 10^6, G = 1000
#
# quorvex runs through a small C++ driver (bench/stats_mixed_model.cpp) linked
# against the core library of the CMake build, since no R routine calls the
# statistics library. R runs lmer on one thread (reference BLAS).
args <- commandArgs(trailingOnly = TRUE)
scale <- if (length(args)) as.numeric(args[1]) else 1
source("bench/common.R")
dir <- tempfile("stats_mixed_model_")
dir.create(dir)
driver <- compile_driver("stats_mixed_model", dir)
suppressMessages(library(lme4))
have_lmertest <- requireNamespace("lmerTest", quietly = TRUE)

run_case <- function(n, G, p = 5L) {
  set.seed(n + G)
  g <- sample.int(G, n, replace = TRUE)
  level <- rnorm(G)
  x <- matrix(rnorm(n * (p - 1)), n, p - 1)
  x[, 1] <- x[, 1] + level[g]  # one covariate with a group-level part
  colnames(x) <- paste0("x", seq_len(p - 1))
  beta <- seq(-1, 1, length.out = p)
  y <- drop(cbind(1, x) %*% beta) + rnorm(G, sd = 0.6)[g] + rnorm(n)
  d <- data.frame(y = y, x, g = factor(g))
  write_doubles(file.path(dir, "y.bin"), y)
  write_doubles(file.path(dir, "x.bin"), c(rep(1, n), x))
  write_doubles(file.path(dir, "g.bin"), g - 1)

  out <- strsplit(system2(driver, dir, stdout = TRUE), ",")[[1]]
  tq <- sum(as.numeric(out))
  q <- read_doubles(file.path(dir, "out.bin"))
  form <- as.formula(paste("y ~", paste(colnames(x), collapse = " + "), "+ (1 | g)"))
  tp <- system.time(m <- lmer(form, d, REML = TRUE))[["elapsed"]]
  s2 <- sigma(m)^2
  tau2 <- as.numeric(VarCorr(m)$g)
  se <- sqrt(diag(as.matrix(vcov(m))))
  diff <- max(abs(q[1:p] - fixef(m)) / abs(fixef(m)), abs(q[p + 1:p] - se) / se,
              abs(q[3 * p + 1] - s2) / s2, abs(q[3 * p + 2] - tau2) / s2)
  extra <- ""
  if (have_lmertest && n <= 2e5) {
    td <- system.time(df <- coef(summary(lmerTest::as_lmerModLmerTest(m)))[, "df"])[["elapsed"]]
    extra <- sprintf("  df max rel diff %.2e (lmerTest df %.2fs)", max(abs(q[2 * p + 1:p] - df) / df), td)
  }
  cat(sprintf("n=%-8d G=%-5d quorvex %.3fs (statistics %.3fs)  lmer %.2fs  ratio %.4f  max rel diff %.2e%s\n",
              n, G, tq, as.numeric(out[1]), tp, tq / tp, diff, extra))
}

run_case(as.integer(1e6 * scale), 1000L)
unlink(dir, recursive = TRUE)
