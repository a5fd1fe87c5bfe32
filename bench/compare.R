# Compares two installed builds of tazbo, A and B, side by side: the same
# workloads timed in child processes that alternate A B A B ..., and for each
# routine the median of the paired ratios B/A, which holds up when the
# machine's speed drifts between rounds.
#
#   Rscript bench/compare.R LIB_A LIB_B [--rounds=7] [--size=1e6]
#
# LIB_A and LIB_B are library directories, each holding an installed tazbo
# (for example `R CMD INSTALL --library=/tmp/lib_a .` at one commit and
# /tmp/lib_b at another). A ratio above 1 means B is slower.

args <- commandArgs(trailingOnly = TRUE)
file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
script <- normalizePath(sub("^--file=", "", file_arg[1]))

option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}

# One child: times each routine on each workload (median of several calls)
# and prints one line per routine: "TIME <name> <seconds>".
run_child <- function() {
  suppressPackageStartupMessages(library(tazbo))
  size <- as.numeric(option("size", "1e6"))
  nodes <- size / 10
  median_time <- function(f, times = 7) {
    f()
    stats::median(vapply(seq_len(times), function(i) {
      system.time(f())[["elapsed"]]
    }, 0))
  }
  workload <- function(kind) {
    set.seed(1)
    if (kind == "powerlaw") {
      w <- seq_len(nodes)^-0.9
      from <- sample.int(nodes, size, TRUE, prob = w)
      to <- sample.int(nodes, size, TRUE, prob = w[sample.int(nodes)])
      sender <- sample.int(nodes, size, TRUE, prob = w)
      receiver <- sample.int(nodes, size, TRUE, prob = w)
    } else {
      from <- sample.int(nodes, size, TRUE)
      to <- sample.int(nodes, size, TRUE)
      sender <- sample.int(nodes, size, TRUE)
      receiver <- sample.int(nodes, size, TRUE)
      if (kind == "sparseids") {
        ids <- sample(-2147483647:2147483647, nodes)
        from <- ids[from]
        to <- ids[to]
        sender <- ids[sender]
        receiver <- ids[receiver]
      }
    }
    list(from = from, to = to, sender = sender, receiver = receiver)
  }
  for (kind in c("uniform", "powerlaw", "sparseids")) {
    w <- workload(kind)
    adjacency <- build_adjacency(w$from, w$to)
    cat("TIME", paste0(kind, ":build"),
        median_time(function() build_adjacency(w$from, w$to)), "\n")
    cat("TIME", paste0(kind, ":counts"),
        median_time(function() triadic_counts(adjacency, w$sender, w$receiver)),
        "\n")
  }
}

run_main <- function() {
  libs <- args[!grepl("^--", args)]
  if (length(libs) != 2) {
    stop("usage: Rscript bench/compare.R LIB_A LIB_B [--rounds=7] [--size=1e6]")
  }
  rounds <- as.integer(option("rounds", "7"))
  size <- option("size", "1e6")
  child <- function(lib) {
    out <- system2(file.path(R.home("bin"), "Rscript"),
                   c("--vanilla", shQuote(script), "--child",
                     paste0("--size=", size)),
                   stdout = TRUE, env = paste0("R_LIBS=", lib))
    lines <- grep("^TIME ", out, value = TRUE)
    parts <- strsplit(lines, " ")
    stats::setNames(vapply(parts, function(p) as.numeric(p[3]), 0),
                    vapply(parts, `[`, "", 2))
  }
  a <- b <- NULL
  for (round in seq_len(rounds)) {
    a <- rbind(a, child(libs[1]))
    b <- rbind(b, child(libs[2]))
  }
  ratio <- b / a
  cat(sprintf("tazbo: B/A over %d alternating rounds of %s edges and events\n",
              rounds, size))
  cat(sprintf("  A = %s\n  B = %s\n", libs[1], libs[2]))
  cat(sprintf("%-20s %10s %10s %10s %12s\n", "routine", "A median",
              "B median", "B/A median", "B/A range"))
  for (name in colnames(ratio)) {
    cat(sprintf("%-20s %8.1f ms %8.1f ms %10.3f  %5.3f-%5.3f\n", name,
                1e3 * stats::median(a[, name]), 1e3 * stats::median(b[, name]),
                stats::median(ratio[, name]), min(ratio[, name]),
                max(ratio[, name])))
  }
}

if ("--child" %in% args) run_child() else run_main()
