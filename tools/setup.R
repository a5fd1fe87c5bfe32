# Installs what tazbo needs that is missing or too old, then tazbo itself,
# built from this source tree with its vignette. Run from the repository root:
#   Rscript tools/setup.R           # the package, testthat for its tests,
#                                   # litedown for its vignette
#   Rscript tools/setup.R --bench   # also what the benchmark needs
#   Rscript tools/setup.R --checks  # only what tools/sanitize.sh, tsan.sh
#                                   # and valgrind.sh need to build and test
#                                   # tazbo: no litedown, and not tazbo
# With the environment variable TAZBO_TARBALL_DIR set to a directory, it
# also leaves there the tarball it built, for R CMD check (as CI does).
args <- commandArgs(trailingOnly = TRUE)
checks_only <- "--checks" %in% args
tarball_dir <- Sys.getenv("TAZBO_TARBALL_DIR")

# Non-root users get their personal library when the site library is not
# writable, as an interactive install.packages() would offer.
lib <- .libPaths()[1]
if (file.access(lib, 2) != 0) {
  lib <- Sys.getenv("R_LIBS_USER")
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
}
# Without a configured mirror, take the first of R's own list of mirrors.
if (identical(getOption("repos")[["CRAN"]], "@CRAN@")) {
  utils::chooseCRANmirror(graphics = FALSE, ind = 1)
}

# Rcpp to build tazbo and parallelly to count the cores it may use;
# testthat, processx and survival for its tests; cli for its progress bars;
# litedown for its vignette, which it renders with R packages alone, without
# pandoc (0.9 collapses errors into the code blocks).
needed <- c(Rcpp = "1.0.10", parallelly = "1.26.0", testthat = "3.0.0",
            processx = "3.5.0", survival = "3.2", cli = "3.0.0", litedown = "0.9")
if ("--bench" %in% args) needed <- c(needed, bench = "1.1.0", Matrix = "1.3.0")
if (checks_only) needed <- needed[names(needed) != "litedown"]

# The packages of `needed` that are missing, older than required or fail to
# load, as a fresh R process with this session's libraries finds them.
# Loading them here would keep the versions loaded before install.packages()
# updated them: a package just installed that needs a newer dependency than
# the one loaded (bench and rlang, say) would fail to load in this session
# though it loads in any new one.
missing_or_old <- function() {
  script <- tempfile("tazbo-setup-", fileext = ".R")
  answer <- tempfile("tazbo-setup-", fileext = ".txt")
  on.exit(unlink(c(script, answer)))
  writeLines(c(
    sprintf(".libPaths(%s, include.site = FALSE)", deparse1(.libPaths())),
    sprintf("needed <- %s", deparse1(needed)),
    "bad <- vapply(names(needed), function(pkg) {",
    "  !requireNamespace(pkg, quietly = TRUE) ||",
    "    utils::packageVersion(pkg) < needed[[pkg]]",
    "}, logical(1))",
    sprintf("writeLines(names(needed)[bad], %s)", deparse1(answer))
  ), script)
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", shQuote(script)))
  if (status != 0 || !file.exists(answer)) {
    stop("could not check the installed packages (Rscript exit status ",
         status, ")")
  }
  readLines(answer)
}
# fs, which testthat needs through pkgload, links to the system's libuv and
# fails to configure where its headers are missing (libuv1-dev on Debian):
# there it builds the copy of libuv it ships.
libuv_found <- nzchar(Sys.which("pkg-config")) &&
  system2("pkg-config", c("--exists", "libuv")) == 0
if (.Platform$OS.type == "unix" && !libuv_found &&
    !nzchar(Sys.getenv("USE_BUNDLED_LIBUV"))) {
  Sys.setenv(USE_BUNDLED_LIBUV = "1")
}

# Packages compile this many at a time: the option Ncpus when set, else half
# the cores.
workers <- getOption("Ncpus",
                     max(1L, parallel::detectCores() %/% 2L, na.rm = TRUE))
outdated <- missing_or_old()
if (length(outdated) > 0) {
  utils::install.packages(outdated, lib = lib, Ncpus = workers)
  still_missing <- missing_or_old()
  if (length(still_missing) > 0) {
    stop("could not install: ", paste(still_missing, collapse = ", "))
  }
}
if (checks_only) quit(save = "no")

# A source package built by R CMD build carries the rendered vignette;
# installing the tree itself would leave it out. R CMD build renders the
# vignette in an R started with --vanilla, which reads no profile or
# ~/.Renviron: R_LIBS tells it where this session found the packages.
tree <- normalizePath(".")
build_dir <- tempfile("tazbo-build-")
dir.create(build_dir)
build_dir <- normalizePath(build_dir)
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
# tazbo is compiled twice, to render the vignette and to install: its source
# files compile side by side, unless MAKEFLAGS says otherwise.
if (!nzchar(Sys.getenv("MAKEFLAGS"))) {
  Sys.setenv(MAKEFLAGS = paste0("-j", workers))
}
old_wd <- setwd(build_dir)
build_status <- system2(file.path(R.home("bin"), "R"),
                        c("CMD", "build", shQuote(tree)))
setwd(old_wd)
if (build_status != 0) stop("R CMD build failed")
tarball <- list.files(build_dir, pattern = "^tazbo_.*[.]tar[.]gz$",
                      full.names = TRUE)
# Copied under another name, then renamed: whoever waits for the tarball
# never sees half of it.
if (nzchar(tarball_dir)) {
  dir.create(tarball_dir, showWarnings = FALSE, recursive = TRUE)
  partial <- file.path(tarball_dir, "tarball.partial")
  if (!file.copy(tarball, partial, overwrite = TRUE) ||
      !file.rename(partial, file.path(tarball_dir, basename(tarball)))) {
    stop("could not leave the tarball in TAZBO_TARBALL_DIR")
  }
}
utils::install.packages(tarball, lib = lib, repos = NULL, type = "source")
if (!requireNamespace("tazbo", lib.loc = lib, quietly = TRUE)) {
  stop("tazbo did not install")
}
