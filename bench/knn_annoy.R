# Annoy forest, all-points k = 15 (f32, 50 trees): quorvex against RcppAnnoy
# (Debian r-cran-rcppannoy) on a 100000 x 32 mixture and on Fashion-MNIST.
# Budgets (our search_budget, RcppAnnoy's search_k) in 1500, 5000, 16000.
# RcppAnnoy runs on one thread; quorvex runs in child processes on one
# thread and on all threads. Recall is against our exhaustive index.
# Prints CSV lines tool,task,n,dim,threads,seconds,quality and ratio lines
# (quorvex one thread / RcppAnnoy at the nearest recall; below 1 is faster).
#
#   R_LIBS=$PWD/.Rlib Rscript bench/knn_annoy.R
#
# Environment: BENCH_N (mixture rows, default 100000), BENCH_FMNIST_N (rows
# of Fashion-MNIST, default 70000; 0 skips it).
suppressPackageStartupMessages({
  library(quorvex)
  library(RcppAnnoy)
})
source("bench/common.R")
k <- 15L
trees <- 50L
budgets <- c(1500L, 5000L, 16000L)
threads <- parallel::detectCores()

# Runs our build + query in a child process with the given thread count.
ours <- function(x, budget, n_threads) {
  call <- sprintf(paste("quorvex::rs_approx_nearest_neighbours(x, %dL, 'annoy', list(dist_metric = 'euclidean',",
                        "n_tree = %dL, search_budget = %dL), 1L, 0L)"), k, trees, budget)
  r <- run_child(x, call, env = paste0("QUORVEX_NUM_THREADS=", n_threads))
  list(seconds = r$t, idx = matrix(r$e$indices, ncol = k, byrow = TRUE) + 1L)
}

rcpp_annoy <- function(x, search_k) {
  t0 <- proc.time()[["elapsed"]]
  a <- new(AnnoyEuclidean, ncol(x))
  for (i in seq_len(nrow(x))) a$addItem(i - 1L, x[i, ])
  a$setSeed(42)
  a$build(trees)
  idx <- t(vapply(seq_len(nrow(x)), function(i) a$getNNsByItemList(i - 1L, k + 1L, search_k, FALSE)$item, integer(k + 1L)))
  el <- proc.time()[["elapsed"]] - t0
  idx <- t(vapply(seq_len(nrow(x)), function(i) setdiff(idx[i, ] + 1L, i)[seq_len(k)], integer(k)))
  list(seconds = el, idx = idx)
}

emit <- function(tool, task, x, th, s, q) {
  cat(sprintf("%s,%s,%d,%d,%d,%.3f,%.4f\n", tool, task, nrow(x), ncol(x), th, s, q))
}

run <- function(name, x) {
  ref <- exact_knn(x, k)$idx
  peer <- list()
  for (b in budgets) {
    r <- rcpp_annoy(x, b)
    peer[[as.character(b)]] <- c(r$seconds, recall(r$idx, ref))
    emit("RcppAnnoy", paste0(name, "_search_k", b), x, 1L, r$seconds, peer[[as.character(b)]][2])
  }
  for (b in budgets) {
    one <- ours(x, b, 1L)
    all <- ours(x, b, threads)
    r1 <- recall(one$idx, ref)
    emit("quorvex", paste0(name, "_budget", b), x, 1L, one$seconds, r1)
    emit("quorvex", paste0(name, "_budget", b), x, threads, all$seconds, recall(all$idx, ref))
    # the peer setting whose recall is nearest at or above ours
    recalls <- vapply(peer, `[`, numeric(1), 2)
    j <- which(recalls >= r1 - 0.005)
    j <- if (length(j)) j[which.min(recalls[j])] else which.max(recalls)
    cat(sprintf("ratio,%s_budget%d,vs_search_k%s,%.3f,speedup_all_threads,%.2f\n", name, b, names(peer)[j],
                one$seconds / peer[[j]][1], one$seconds / all$seconds))
  }
}

cat("tool,task,n,dim,threads,seconds,quality\n")
run("mixture", mixture(as.integer(Sys.getenv("BENCH_N", "100000")), 32, seed = 1))
fm <- fashion_mnist(as.integer(Sys.getenv("BENCH_FMNIST_N", "70000")))
if (!is.null(fm)) run("fmnist", fm)
