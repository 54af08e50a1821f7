# Subprocess harness for the robustness tests.
#
# Calls run in a child Rscript that loads the installed package and works
# through a list of calls, writing "start i" / "done i" to a status file and
# each outcome (value or error message) to its own file. The parent watches
# the status file: a call that runs longer than the per-call limit is a hang
# (the child is killed), a child that dies in the middle of a call is a
# crash. After either, the next child resumes with the following call, so a
# fault costs one restart and is pinned to its call without reruns.

rb_scale <- function() {
  s <- suppressWarnings(as.numeric(Sys.getenv("QUORVEX_RB_TIMEOUT_SCALE", "1")))
  if (is.na(s) || s <= 0) 1 else s
}

# Seconds one call may take before it counts as a hang.
rb_call_limit <- function() 30 * rb_scale()

rb_sanitized <- function() grepl("asan", Sys.getenv("LD_PRELOAD"), fixed = TRUE)

rb_child_code <- '
args <- commandArgs(trailingOnly = TRUE)
calls <- readRDS(args[[1]])
out <- args[[2]]
from <- as.integer(args[[3]])
to <- as.integer(args[[4]])
suppressPackageStartupMessages(library(quorvex))
status <- file(file.path(out, "status"), open = "a")
writeLines(paste("pid", Sys.getpid()), status)
flush(status)
for (i in seq.int(from, to)) {
  writeLines(paste("start", i), status)
  flush(status)
  res <- withCallingHandlers(
    tryCatch(list(kind = "value", value = eval(calls[[i]], globalenv())),
             error = function(e) list(kind = "error", message = conditionMessage(e))),
    warning = function(w) invokeRestart("muffleWarning"))
  saveRDS(res, file.path(out, sprintf("r%06d.rds", i)))
  writeLines(paste("done", i), status)
  flush(status)
}
'

rb_read_lines <- function(path) {
  if (!file.exists(path)) return(character(0))
  suppressWarnings(readLines(path))
}

# Runs calls[from..to] in one child; returns the exit status, the index of a
# call that hung (NA if none) and the indices that finished.
rb_child <- function(dir, from, to) {
  status_file <- file.path(dir, "status")
  exit_file <- file.path(dir, "exit")
  unlink(c(status_file, exit_file))
  script <- file.path(dir, "child.R")
  if (!file.exists(script)) writeLines(rb_child_code, script)
  rscript <- file.path(R.home("bin"), "Rscript")
  batch_limit <- ceiling(rb_call_limit() * 4 + 2 * (to - from + 1) * rb_scale())
  # an address space limit keeps a runaway allocation from hurting the
  # machine (not under AddressSanitizer, which reserves a huge shadow)
  ulimit <- if (rb_sanitized()) "" else "ulimit -v 6000000; "
  env <- sprintf("R_LIBS=%s QUORVEX_NUM_THREADS=2 OMP_NUM_THREADS=2",
                 shQuote(paste(.libPaths(), collapse = ":")))
  cmd <- sprintf("(%s%s timeout -k 5 %d %s %s %s %s %d %d >%s 2>%s; echo $? >%s)",
                 ulimit, env, batch_limit, shQuote(rscript), shQuote(script),
                 shQuote(file.path(dir, "calls.rds")), shQuote(dir), from, to,
                 shQuote(file.path(dir, "stdout.log")), shQuote(file.path(dir, "stderr.log")),
                 shQuote(exit_file))
  system(cmd, wait = FALSE)
  current <- NA_integer_
  since <- Sys.time()
  hung <- NA_integer_
  pid <- NA_integer_
  repeat {
    Sys.sleep(0.02)
    ex <- rb_read_lines(exit_file)
    if (length(ex) > 0) break
    st <- rb_read_lines(status_file)
    if (is.na(pid) && length(st) > 0 && startsWith(st[[1]], "pid ")) pid <- as.integer(sub("pid ", "", st[[1]]))
    last <- if (length(st) > 0) st[[length(st)]] else ""
    if (startsWith(last, "start ")) {
      i <- as.integer(sub("start ", "", last))
      if (!identical(i, current)) {
        current <- i
        since <- Sys.time()
      } else if (is.na(hung) && as.numeric(difftime(Sys.time(), since, units = "secs")) > rb_call_limit()) {
        hung <- i
        if (!is.na(pid)) tools::pskill(pid, tools::SIGKILL)
      }
    }
  }
  st <- rb_read_lines(status_file)
  done <- as.integer(sub("done ", "", st[startsWith(st, "done ")]))
  started <- as.integer(sub("start ", "", st[startsWith(st, "start ")]))
  list(exit = suppressWarnings(as.integer(ex[[1]])), hung = hung, done = done, started = started,
       stderr = rb_read_lines(file.path(dir, "stderr.log")))
}

# Runs every call (a list of unevaluated calls) and returns one outcome per
# call: list(kind = "value", value), list(kind = "error", message),
# list(kind = "crash", message) or list(kind = "hang", message).
rb_run <- function(calls, batch = 200L) {
  n <- length(calls)
  out <- vector("list", n)
  if (n == 0) return(out)
  dir <- tempfile("quorvex-rb-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  saveRDS(calls, file.path(dir, "calls.rds"))
  pos <- 1L
  while (pos <= n) {
    to <- min(n, pos + batch - 1L)
    r <- rb_child(dir, pos, to)
    for (i in r$done) out[[i]] <- readRDS(file.path(dir, sprintf("r%06d.rds", i)))
    missing <- setdiff(seq.int(pos, to), r$done)
    if (length(missing) == 0) {
      pos <- to + 1L
      next
    }
    j <- min(missing)
    if (!(j %in% r$started)) {
      # the child died before reaching the call: nothing more can run
      msg <- paste(c(sprintf("child process failed before call %d (exit %s)", j, r$exit), utils::tail(r$stderr, 20)),
                   collapse = "\n")
      for (i in seq.int(j, n)) out[[i]] <- list(kind = "crash", message = msg)
      break
    }
    if (!is.na(r$hung) && r$hung == j) {
      out[[j]] <- list(kind = "hang", message = sprintf("no answer within %g s", rb_call_limit()))
    } else {
      out[[j]] <- list(kind = "crash", message = paste(c(sprintf("child exit status %s", r$exit),
                                                         utils::tail(r$stderr, 30)), collapse = "\n"))
    }
    pos <- j + 1L
  }
  out
}

# ---- building the table ----------------------------------------------------

# A case: the routine, a label, the call with its arguments inlined, and what
# the outcome must satisfy.
#   check(value) returns NULL when a returned value has the promised shape,
#     otherwise a text saying what is wrong;
#   must_error: only an R error is acceptable (malformed input).
rb_case <- function(routine, label, args, check, must_error = FALSE) {
  list(routine = routine, label = label, args = args,
       call = as.call(c(list(as.name(routine)), args)),
       check = check, must_error = must_error)
}

rb_set <- function(args, name, value) {
  args[name] <- list(value)
  args
}

# Judges one outcome; NULL when acceptable, else a description.
rb_judge <- function(case, outcome) {
  what <- sprintf("%s [%s]", case$routine, case$label)
  if (is.null(outcome)) return(paste(what, ": no outcome recorded"))
  switch(outcome$kind,
    crash = paste0(what, ": crashed the R process\n", outcome$message),
    hang = paste0(what, ": hung (", outcome$message, ")"),
    error = {
      m <- outcome$message
      if (!is.character(m) || length(m) != 1 || !nzchar(m)) {
        paste(what, ": R error without a message")
      } else if (rb_built_index_not_built(m)) {
        paste(what, ": a built index answered", m)
      } else {
        NULL
      }
    },
    value = {
      if (case$must_error) {
        paste(what, ": returned a value where an R error was due")
      } else {
        problem <- case$check(outcome$value)
        if (is.null(problem)) NULL else paste0(what, ": ", problem)
      }
    },
    paste(what, ": unknown outcome"))
}

# Neighbour indexes that are built: "not built yet" from one of them is a fault.
BUILT_KNN_METHODS <- c("kmknn", "exhaustive", "ivf", "annoy", "nndescent", "hnsw", "balltree")

rb_built_index_not_built <- function(message) {
  grepl("is not built yet", message, fixed = TRUE) &&
    any(vapply(BUILT_KNN_METHODS, function(b) grepl(sprintf("'%s'", b), message, fixed = TRUE), logical(1)))
}

rb_not_built <- function(outcome) {
  !is.null(outcome) && identical(outcome$kind, "error") && grepl("is not built yet", outcome$message, fixed = TRUE)
}

# ---- result shape checks ----------------------------------------------------

rb_count <- function(x) {
  if ((is.numeric(x) || is.integer(x)) && length(x) == 1 && !is.na(x) && is.finite(x) && x >= 0 && x == round(x)) {
    as.numeric(x)
  } else {
    NA_real_
  }
}

rb_dim_problem <- function(v, rows, cols) {
  if (!is.matrix(v) || !is.double(v)) return(paste("expected a double matrix, got", class(v)[[1]], typeof(v)))
  if (is.na(rows) || is.na(cols)) return(sprintf("returned a %d x %d matrix for arguments that cannot be used", nrow(v), ncol(v)))
  if (nrow(v) != rows || ncol(v) != cols) return(sprintf("returned %d x %d, expected %g x %g", nrow(v), ncol(v), rows, cols))
  NULL
}

# EVoC result: aligned layer lists, n labels in -1 .. c - 1, strengths in [0, 1].
rb_check_evoc <- function(n, from_knn) {
  force(n); force(from_knn)
  function(v) {
    res <- if (from_knn) v else v$evoc_res
    if (!is.list(res) || !identical(names(res), c("cluster_layers", "membership_strengths", "persistence_scores")))
      return("expected the three-element EVoC list")
    layers <- res$cluster_layers
    if (length(layers) != length(res$membership_strengths) || length(layers) != length(res$persistence_scores))
      return("layer lists of unequal length")
    for (l in seq_along(layers)) {
      lab <- layers[[l]]
      st <- res$membership_strengths[[l]]
      if (!is.integer(lab) || (!is.null(n) && !is.na(n) && length(lab) != n)) return("labels of the wrong type or length")
      if (length(lab) && (any(lab < -1L) || any(lab > max(lab)))) return("labels out of range")
      if (length(st) != length(lab) || any(!(st >= 0 & st <= 1))) return("strengths outside [0, 1]")
    }
    NULL
  }
}

rb_check_matrix <- function(rows, cols, finite) {
  force(rows); force(cols); force(finite)
  function(v) {
    p <- rb_dim_problem(v, rows, cols)
    if (!is.null(p)) return(p)
    if (finite && !all(is.finite(v))) return(sprintf("%d non-finite values for finite input", sum(!is.finite(v))))
    NULL
  }
}

rb_check_any <- function() function(v) NULL
