# Functions shared by tools/sanitize.sh and tools/valgrind.sh, which source
# this file from the repository root.

# install_copy WORK [R CMD INSTALL option ...]: copies the source tree,
# without .git and build products, to WORK/source and installs it into
# WORK/lib with the Makevars file WORK/Makevars, so that object files in src/
# are neither reused nor overwritten and ~/.R/Makevars is not read. Prints
# the install log and returns 1 when the install fails.
install_copy() {
  local work="$1"
  shift
  mkdir "$work/source" "$work/lib"
  tar --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - . |
    tar -C "$work/source" -xf -
  if ! R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL "$@" \
    --library="$work/lib" "$work/source" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    return 1
  fi
}

# test_summary LOG: the last "N passed, N failed ..." line of a test run's
# log, or nothing.
test_summary() {
  grep -E '^[0-9]+ passed, [0-9]+ failed' "$1" | tail -n 1 || true
}
