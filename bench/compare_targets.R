# Reads the problems and TREVO's times written by search_targets in the directory given, times
# leaps::regsubsets(method = "exhaustive", nvmax = 6) on the same columns (the constant is one of
# them, so intercept = FALSE), and prints every figure beside leaps' time on its problem.
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]
suppressMessages(library(leaps))
leaps_time <- function(name) {
  d <- as.matrix(read.table(file.path(dir, sprintf("problem_%s.txt", name))))
  n <- ncol(d) - 1
  x <- d[, 1:n]
  colnames(x) <- sprintf("c%d", 1:n)
  system.time(regsubsets(x, d[, n + 1], method = "exhaustive", nvmax = 6, intercept = FALSE,
                         really.big = TRUE))[["elapsed"]]
}
t <- read.table(file.path(dir, "times.txt"), col.names = c("name", "seconds"), stringsAsFactors = FALSE)
secs <- setNames(t$seconds, t$name)
l500 <- leaps_time("40x500")
l5000 <- leaps_time("40x5000")
cat(sprintf("40 candidates, 500 points, sizes 1-6, one thread (leaps %.4f s):\n", l500))
for (nm in c("plain_40x500", "groups_40x500", "madp_40x500")) {
  cat(sprintf("  %-16s %9.4f s  %.2f x plain, %.3f x leaps\n", nm, secs[[nm]], secs[[nm]] / secs[["plain_40x500"]],
              secs[[nm]] / l500))
}
nm <- "zmax_40x500"
cat(sprintf("  %-16s %9.4f s  %.2f x plain, %.3f x leaps (bounded above, 8 bounding points)\n", nm, secs[[nm]],
            secs[[nm]] / secs[["plain_40x500"]], secs[[nm]] / l500))
cat(sprintf("the same on every core (%d threads), the run's default:\n", secs[["cores"]]))
for (nm in c("plain_40x500", "groups_40x500", "madp_40x500", "zmax_40x500")) {
  all <- secs[[paste0(nm, "_all")]]
  cat(sprintf("  %-16s %9.4f s  %.2f x plain, %.3f x leaps\n", nm, all, all / secs[["plain_40x500_all"]], all / l500))
}
cat(sprintf("the plain case as the process's first enumeration (first touch of its memory; on every core also\nstarting the threads): one thread %.4f s, every core %.4f s\n", secs[["plain_40x500_first"]],
            secs[["plain_40x500_all_first"]]))
cat(sprintf("40 candidates, 5000 points (leaps %.4f s):\n  plain_40x5000    %9.4f s  %.2f x leaps (the first enumeration at 5000 points: %.4f s)\n",
            l5000, secs[["plain_40x5000"]], secs[["plain_40x5000"]] / l5000, secs[["plain_40x5000_first"]]))
cat(sprintf("16 points, 31 candidates, every core: sizes 1-15 %.3f s; with size 16 %.3f s (its budget: 60 s)\n",
            secs[["below_31x16"]], secs[["whole_31x16"]]))
