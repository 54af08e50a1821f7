#!/usr/bin/env bash
# Builds and installs the R package into .Rlib/ of the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p .Rlib
jobs=${QUORVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ -z "${R_MAKEVARS_USER:-}" ]; then
  R_MAKEVARS_USER="$(pwd)/tools/Makevars.user"
  # with ccache on the machine (and QUORVEX_CCACHE not 0) rebuilds reuse objects
  if [ "${QUORVEX_CCACHE:-1}" != "0" ] && command -v ccache >/dev/null 2>&1; then
    cp tools/Makevars.user .Rlib/Makevars.ccache
    echo "CXX17 = ccache g++" >>.Rlib/Makevars.ccache
    R_MAKEVARS_USER="$(pwd)/.Rlib/Makevars.ccache"
  fi
fi
export R_MAKEVARS_USER
MAKEFLAGS="-j${jobs}" R CMD INSTALL --preclean --no-docs --no-multiarch --library=.Rlib . >.Rlib/install.log 2>&1 || {
  grep -E 'error|Error' .Rlib/install.log | head -n 40
  tail -n 20 .Rlib/install.log
  echo "R package build failed" >&2
  exit 1
}
