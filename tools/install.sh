#!/usr/bin/env bash
# Builds and installs the R package into .Rlib/ of the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p .Rlib
jobs=$(nproc 2>/dev/null || echo 2)
MAKEFLAGS="-j${jobs}" R CMD INSTALL --no-docs --no-multiarch --library=.Rlib . >.Rlib/install.log 2>&1 || {
  tail -n 60 .Rlib/install.log
  echo "R package build failed" >&2
  exit 1
}
