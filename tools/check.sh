#!/usr/bin/env bash
# R CMD build and R CMD check --as-cran of the package, in a fresh directory
# (build-check/), the tests included. Prints check's status line and ends
# non-zero on an ERROR or a WARNING.
#
#   tools/check.sh [--no-tests]
#
# With --no-tests the check skips the R tests; run them with tools/test.sh.
# --as-cran checks configure and cleanup with checkbashisms (Debian package
# devscripts); without it the check ends with a WARNING.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v checkbashisms >/dev/null || echo "checkbashisms missing: apt-get install devscripts" >&2
root=$(pwd)
jobs=${QUORVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
dir="$root/build-check"
rm -rf "$dir"
mkdir -p "$dir/quorvex"
# build from the tracked and new files only, never from objects of tools/install.sh
git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$dir/quorvex" 2>/dev/null
# ccache when the machine has it
if [ -z "${R_MAKEVARS_USER:-}" ]; then
  # no debug information (Eigen's templates make it huge), warnings as R's
  # own flags give them
  echo "CXX17FLAGS = -O2" >"$dir/Makevars.user"
  if [ "${QUORVEX_CCACHE:-1}" != "0" ] && command -v ccache >/dev/null 2>&1; then
    echo "CXX17 = ccache g++" >>"$dir/Makevars.user"
  fi
  export R_MAKEVARS_USER="$dir/Makevars.user"
fi
cd "$dir"
if ! R CMD build --no-manual --no-build-vignettes quorvex >build.log 2>&1; then
  tail -n 30 build.log
  echo "R CMD build failed"
  exit 1
fi
tarball=$(ls quorvex_*.tar.gz)
extra=()
[ "${1:-}" = "--no-tests" ] && extra+=(--no-tests)
MAKEFLAGS="-j${jobs}" _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=0 \
  R CMD check --no-manual --as-cran "${extra[@]}" "$tarball" >check.log 2>&1
rc=$?
grep -E '\.\.\. (WARNING|NOTE|ERROR)$' -A 12 check.log | head -n 80
status=$(grep -E '^Status:' check.log | tail -n 1)
echo "${status:-R CMD check did not finish (exit status $rc); see build-check/check.log}"
case "$status" in
  *ERROR* | *WARNING* | "") exit 1 ;;
esac
exit 0
