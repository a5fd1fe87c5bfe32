#!/bin/sh
# Installs pandoc, which building the vignette and checking README.md and
# NEWS.md need, when it is missing: with apt-get when run as root on a
# system that has it, otherwise it says how to install pandoc and fails.
set -eu
if command -v pandoc >/dev/null 2>&1; then
  echo "pandoc is installed: $(pandoc --version | head -n 1)"
  exit 0
fi
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq pandoc
  echo "pandoc is installed: $(pandoc --version | head -n 1)"
else
  echo "pandoc is missing. Install it with your system's package manager" \
    "(for example 'sudo apt-get install pandoc') or from" \
    "https://pandoc.org/installing.html." >&2
  exit 1
fi
