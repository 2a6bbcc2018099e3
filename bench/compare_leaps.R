# Reads the problems and TREVO's results written by leaps_compare in the directory given, runs
# leaps::regsubsets(method = "exhaustive", nvmax = 6) on the same columns (the constant is one
# of them, so intercept = FALSE), and prints both times, their ratio and whether the best subset
# of each size agrees.
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]
suppressMessages(library(leaps))
for (n in c(40, 80)) {
  d <- as.matrix(read.table(file.path(dir, sprintf("problem_%d.txt", n))))
  x <- d[, 1:n]
  y <- d[, n + 1]
  colnames(x) <- sprintf("c%d", 1:n)
  t <- system.time(r <- regsubsets(x, y, method = "exhaustive", nvmax = 6, intercept = FALSE,
                                   really.big = TRUE))[["elapsed"]]
  w <- summary(r)$which
  lines <- readLines(file.path(dir, sprintf("trevo_%d.txt", n)))
  secs <- lines[startsWith(lines, "seconds")]
  t1 <- as.numeric(strsplit(secs[1], " ")[[1]][3])
  cores <- strsplit(secs[2], " ")[[1]]
  tall <- as.numeric(cores[3])
  cat(sprintf("%d candidates, 500 points, sizes 1-6, BIC:\n", n))
  cat(sprintf("  leaps exhaustive     %9.3f s\n", t))
  cat(sprintf("  TREVO, 1 thread      %9.3f s  (%.2f x leaps)\n", t1, t1 / t))
  cat(sprintf("  TREVO, %s threads    %9.3f s  (%.2f x leaps)\n", cores[2], tall, tall / t))
  sizes <- lines[startsWith(lines, "size")]
  agree <- TRUE
  for (s in 1:6) {
    tv <- as.integer(strsplit(sizes[s], " ")[[1]][-(1:2)])
    lv <- unname(which(w[s, ]))
    same <- identical(sort(tv), sort(lv))
    agree <- agree && same
    cat(sprintf("  size %d: %s  TREVO {%s}  leaps {%s}\n", s, if (same) "same" else "DIFFERENT",
                paste(tv, collapse = " "), paste(lv, collapse = " ")))
  }
  cat(sprintf("  best subsets agree at every size: %s; %s\n", if (agree) "yes" else "NO",
              lines[startsWith(lines, "threads_agree")]))
}
