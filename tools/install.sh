#!/usr/bin/env bash
# Builds and installs the R package into .Rlib/ of the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p .Rlib
jobs=$(nproc 2>/dev/null || echo 2)
export R_MAKEVARS_USER="${R_MAKEVARS_USER:-$(pwd)/tools/Makevars.user}"
MAKEFLAGS="-j${jobs}" R CMD INSTALL --preclean --no-docs --no-multiarch --library=.Rlib . >.Rlib/install.log 2>&1 || {
  grep -E 'error|Error' .Rlib/install.log | head -n 40
  tail -n 20 .Rlib/install.log
  echo "R package build failed" >&2
  exit 1
}
