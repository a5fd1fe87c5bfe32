#!/usr/bin/env bash
# Installs the system tools that tazbo's checks need beyond R and gcc, when
# they are missing. Name what the run needs (several names may be given):
#   tools/setup-system.sh            # pandoc and qpdf: the vignette, and
#                                    # R CMD check --as-cran
#   tools/setup-system.sh valgrind   # valgrind: tools/valgrind.sh
#   tools/setup-system.sh fuzz       # clang-14 and libclang-rt-14-dev:
#                                    # tools/fuzz.sh
#   tools/setup-system.sh all        # all of them
#   tools/setup-system.sh r-packages # Debian's builds of the R packages that
#                                    # tazbo builds and is tested with (Rcpp,
#                                    # parallelly, testthat, processx,
#                                    # survival, cli), which install in
#                                    # seconds where CRAN's sources compile;
#                                    # tools/setup.R still installs from CRAN
#                                    # any that is older than tazbo needs
# ("check" names the default set.) It first looks for what is missing, and
# does nothing more when nothing is. As root on a system with apt-get, it
# refreshes the package lists once and installs what is missing; otherwise
# it says what to install and fails.
set -euo pipefail

usage() {
  echo "usage: $0 [check] [valgrind] [fuzz] [all] [r-packages]   (no name: check)"
}

# What each name stands for, in the order they are looked at.
wanted=()
for name in "${@:-check}"; do
  case "$name" in
    check) wanted+=(pandoc qpdf) ;;
    valgrind) wanted+=(valgrind) ;;
    fuzz) wanted+=(fuzzer) ;;
    all) wanted+=(pandoc qpdf valgrind fuzzer) ;;
    r-packages) wanted+=(r-packages) ;;
    -h | --help)
      usage
      exit 0
      ;;
    *)
      usage >&2
      exit 2
      ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tazbo-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Whether clang++-14 can build a libFuzzer target with the sanitizers that
# tools/fuzz.sh uses: the compiler alone is not enough, the fuzzer and
# sanitizer runtimes come in a package of their own.
fuzzer_links() {
  command -v clang++-14 >/dev/null 2>&1 || return 1
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
    >"$work/probe.cpp"
  clang++-14 -std=c++17 -fsanitize=fuzzer,address,undefined \
    "$work/probe.cpp" -o "$work/probe" >/dev/null 2>&1
}

# present TOOL: whether TOOL is there. packages TOOL: the Debian packages that
# bring it. describe TOOL: how it is named in messages.
r_packages=(Rcpp parallelly testthat processx survival cli)
present() {
  case "$1" in
    fuzzer) fuzzer_links ;;
    r-packages)
      command -v Rscript >/dev/null 2>&1 &&
        Rscript --vanilla -e "quit(status = !all(vapply(commandArgs(TRUE), requireNamespace, NA, quietly = TRUE)))" \
          "${r_packages[@]}" >/dev/null 2>&1
      ;;
    *) command -v "$1" >/dev/null 2>&1 ;;
  esac
}
packages() {
  case "$1" in
    fuzzer) echo "clang-14 libclang-rt-14-dev" ;;
    r-packages) printf 'r-cran-%s\n' "${r_packages[@],,}" | paste -sd ' ' ;;
    *) echo "$1" ;;
  esac
}
describe() {
  case "$1" in
    fuzzer) echo "clang++-14 with the libFuzzer runtime" ;;
    r-packages) echo "the R packages ${r_packages[*]}" ;;
    *) echo "$1" ;;
  esac
}

# Each wanted tool once; those that are missing.
seen=" "
missing=()
for tool in "${wanted[@]}"; do
  case "$seen" in *" $tool "*) continue ;; esac
  seen="$seen$tool "
  if present "$tool"; then
    echo "present: $(describe "$tool")"
  else
    missing+=("$tool")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  debian=""
  for tool in "${missing[@]}"; do
    echo "missing: $(describe "$tool")" >&2
    debian="$debian $(packages "$tool")"
  done
  echo "Install them with your system's package manager" \
    "(for example 'sudo apt-get install$debian')." >&2
  exit 1
fi

apt-get update -qq
status=0
# One apt-get install per tool, so that a package the lists lack does not keep
# the others from being installed.
for tool in "${missing[@]}"; do
  # The package names are separate words.
  # shellcheck disable=SC2046
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(packages "$tool") ||
    true
  if present "$tool"; then
    echo "installed: $(describe "$tool") ($(packages "$tool"))"
  else
    echo "could not install: $(describe "$tool") ($(packages "$tool"))" >&2
    status=1
  fi
done
exit "$status"
