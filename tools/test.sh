#!/usr/bin/env bash
# Runs every test: the C++ core's unit tests (GoogleTest) and the R package's
# tests (testthat). Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${QUORVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
cpp_pass=0; cpp_fail=0; r_pass=0; r_fail=0; r_skip=0; build_fail=0

echo "== C++ core unit tests"
if cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2" >build.log 2>&1 && cmake --build build -j "$jobs" >>build.log 2>&1; then
  build/quorvex_tests --gtest_color=no >build/gtest.log 2>&1
  cpp_pass=$(grep -c '^\[       OK \]' build/gtest.log || true)
  cpp_fail=$(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' build/gtest.log || true)
  grep -E '^\[  FAILED  \]|Failure|error' build/gtest.log | head -40
  # a crash of the test binary counts as a failure
  grep -q '^\[  PASSED  \]\|tests ran' build/gtest.log || cpp_fail=$((cpp_fail + 1))
  # the oracle tests that run R's own functions in an embedded R session
  if [ -x build/quorvex_r_tests ]; then
    R_HOME="$(R RHOME)" build/quorvex_r_tests --gtest_color=no >build/gtest_r.log 2>&1
    r_oracle_pass=$(grep -c '^\[       OK \]' build/gtest_r.log || true)
    r_oracle_fail=$(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' build/gtest_r.log || true)
    grep -E '^\[  FAILED  \]|Failure' build/gtest_r.log | head -20
    grep -q '^\[  PASSED  \]\|tests ran' build/gtest_r.log || r_oracle_fail=$((r_oracle_fail + 1))
    echo "C++ with embedded R: ${r_oracle_pass} passed, ${r_oracle_fail} failed"
    cpp_pass=$((cpp_pass + r_oracle_pass)); cpp_fail=$((cpp_fail + r_oracle_fail))
  fi
  echo "C++: ${cpp_pass} passed, ${cpp_fail} failed"
else
  tail -n 40 build.log
  echo "C++ build failed"; build_fail=$((build_fail + 1))
fi

# the C++ suite once more under AddressSanitizer and UndefinedBehaviorSanitizer
if [ "${QUORVEX_SANITIZE_CI:-0}" = "1" ]; then
  QUORVEX_JOBS="$jobs" tools/sanitize.sh cpp || build_fail=$((build_fail + 1))
fi

echo "== R package tests"
if tools/install.sh; then
  out=$(mktemp)
  R_LIBS="$root/.Rlib:${R_LIBS:-}" Rscript tools/run_testthat.R "$out"
  if [ -s "$out" ]; then
    read -r r_pass r_fail r_skip <"$out"
  else
    echo "testthat run did not finish"; r_fail=$((r_fail + 1))
  fi
  rm -f "$out"
else
  build_fail=$((build_fail + 1))
fi

pass=$((cpp_pass + r_pass))
fail=$((cpp_fail + r_fail + build_fail))
echo "$pass passed, $fail failed, $r_skip skipped"
[ "$fail" -eq 0 ]
