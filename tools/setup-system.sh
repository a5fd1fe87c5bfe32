#!/bin/sh
# Installs the system tools that building and checking tazbo need beyond R and
# a compiler, when they are missing: pandoc (the vignette, and the check of
# README.md and NEWS.md) and qpdf (R CMD check --as-cran on a package with a
# vignette). Uses apt-get when run as root on a system that has it; otherwise
# says how to install them and fails.
set -eu
missing=""
for tool in pandoc qpdf; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -z "$missing" ]; then
  echo "pandoc and qpdf are installed"
  exit 0
fi
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  apt-get update -qq
  # The tool names are the Debian package names; word splitting is wanted.
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
  echo "installed:$missing"
else
  echo "missing:$missing. Install them with your system's package manager" \
    "(for example 'sudo apt-get install$missing')." >&2
  exit 1
fi
