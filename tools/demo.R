# quorvex demo: embeds Fashion-MNIST images with rs_umap's defaults, clusters
# the embedding with k-means, and writes a scatter plot to demo-output/.
#
#   Rscript tools/demo.R           # 10000 images (a random subset)
#   Rscript tools/demo.R --all     # all 70000 images
#   Rscript tools/demo.R --n=20000
#
# The images come from Debian's dataset-fashion-mnist package (installed by
# tools/setup.sh). Without it, the demo falls back to R's built-in iris data.

suppressPackageStartupMessages(library(quorvex))

args <- commandArgs(trailingOnly = TRUE)
n_wanted <- 10000L
if ("--all" %in% args) n_wanted <- .Machine$integer.max
for (a in grep("^--n=", args, value = TRUE)) n_wanted <- as.integer(sub("^--n=", "", a))
out_dir <- "demo-output"
dir.create(out_dir, showWarnings = FALSE)

fmnist_dir <- "/usr/share/datasets/fashion-mnist"
class_names <- c("T-shirt/top", "Trouser", "Pullover", "Dress", "Coat", "Sandal", "Shirt",
                 "Sneaker", "Bag", "Ankle boot")

# IDX files: a big-endian header (magic, dimensions) followed by unsigned bytes.
read_idx <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  magic <- readBin(con, "integer", n = 1, size = 4, endian = "big")
  n_dims <- magic %% 256
  dims <- readBin(con, "integer", n = n_dims, size = 4, endian = "big")
  values <- readBin(con, "integer", n = prod(dims), size = 1, signed = FALSE)
  if (n_dims == 1) return(values)
  matrix(values, nrow = dims[1], ncol = prod(dims[-1]), byrow = TRUE)
}

load_data <- function() {
  files <- file.path(fmnist_dir, c("train-images-idx3-ubyte.gz", "t10k-images-idx3-ubyte.gz",
                                   "train-labels-idx1-ubyte.gz", "t10k-labels-idx1-ubyte.gz"))
  if (!all(file.exists(files))) {
    message("Fashion-MNIST not found in ", fmnist_dir, " (apt-get install dataset-fashion-mnist); using iris.")
    x <- as.matrix(iris[, 1:4])
    x <- x + matrix(rnorm(length(x), sd = 1e-3), nrow(x))  # iris has duplicate rows
    return(list(name = "iris", x = x, labels = as.integer(iris$Species), classes = levels(iris$Species)))
  }
  x <- rbind(read_idx(files[1]), read_idx(files[2])) / 255
  labels <- c(read_idx(files[3]), read_idx(files[4])) + 1L
  list(name = "Fashion-MNIST", x = x, labels = labels, classes = class_names)
}

# Trustworthiness at k on a subsample: 1 when every embedding neighbour is
# also a neighbour in the data.
trustworthiness <- function(x, y, k = 15L, sample = 2000L) {
  if (nrow(x) > sample) {
    keep <- sort(sample.int(nrow(x), sample))
    x <- x[keep, , drop = FALSE]
    y <- y[keep, , drop = FALSE]
  }
  n <- nrow(x)
  dx <- as.matrix(dist(x)); diag(dx) <- Inf
  dy <- as.matrix(dist(y)); diag(dy) <- Inf
  penalty <- 0
  for (i in seq_len(n)) {
    rank_x <- integer(n)
    rank_x[order(dx[i, ])] <- seq_len(n)
    penalty <- penalty + sum(pmax(rank_x[order(dy[i, ])[seq_len(k)]] - k, 0))
  }
  1 - 2 / (n * k * (2 * n - 3 * k - 1)) * penalty
}

set.seed(1)
d <- load_data()
if (nrow(d$x) > n_wanted) {
  keep <- sort(sample.int(nrow(d$x), n_wanted))
  d$x <- d$x[keep, , drop = FALSE]
  d$labels <- d$labels[keep]
}
cat(sprintf("%s: %d samples x %d features, %d threads\n", d$name, nrow(d$x), ncol(d$x),
            parallel::detectCores()))

# rs_umap with its defaults: kMkNN neighbours, spectral start, parallel Adam.
umap_params <- list()
t0 <- proc.time()[["elapsed"]]
emb <- tryCatch(rs_umap(d$x, 2L, 0.1, 1, 15L, umap_params, 42L, NULL, 1L), error = function(e) {
  if (!grepl("not built", conditionMessage(e))) stop(e)
  message("The default neighbour index is not available in this build; using the exhaustive one.")
  t0 <<- proc.time()[["elapsed"]]
  rs_umap(d$x, 2L, 0.1, 1, 15L, list(knn_method = "exhaustive"), 42L, NULL, 1L)
})
elapsed <- proc.time()[["elapsed"]] - t0
cat(sprintf("UMAP took %.2f s\n", elapsed))
tw <- trustworthiness(d$x, emb, 15L)
cat(sprintf("Trustworthiness (k = 15, 2000-sample): %.4f\n", tw))

n_classes <- length(d$classes)
clusters <- tryCatch({
  km <- rs_k_means(emb, n_classes, list(), 42L, FALSE)
  as.integer(km$assignments) + 1L
}, error = function(e) {
  message("k-means is not available in this build: ", conditionMessage(e))
  NULL
})
if (!is.null(clusters)) {
  cat(sprintf("k-means on the embedding: ARI against the labels %.4f\n", rs_ari(clusters, d$labels)))
}

palette <- c("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
             "#7f7f7f", "#bcbd22", "#17becf")
png_path <- file.path(out_dir, "umap-demo.png")
panels <- if (is.null(clusters)) 1 else 2
png(png_path, width = 900 * panels, height = 900, res = 120)
par(mfrow = c(1, panels), mar = c(4, 4, 3, 1))
plot(emb, col = palette[d$labels], pch = 16, cex = 0.35, xlab = "UMAP 1", ylab = "UMAP 2",
     main = sprintf("%s, %d samples: true labels", d$name, nrow(emb)))
legend("topright", legend = d$classes, col = palette[seq_len(n_classes)], pch = 16, cex = 0.7, bg = "white")
if (!is.null(clusters)) {
  plot(emb, col = palette[(clusters - 1L) %% 10L + 1L], pch = 16, cex = 0.35, xlab = "UMAP 1",
       ylab = "UMAP 2", main = sprintf("k-means clusters (k = %d)", n_classes))
}
invisible(dev.off())
cat("Wrote", png_path, "\n")
