#!/usr/bin/env bash
# Runs the tests with AddressSanitizer and UndefinedBehaviorSanitizer (and,
# on request, ThreadSanitizer).
#
#   tools/sanitize.sh        both parts below
#   tools/sanitize.sh cpp    the C++ unit suite, built with -DQUORVEX_SANITIZE=ON
#                            into build-sanitize/ (leak detection on)
#   tools/sanitize.sh r      the R test suite against the package built with
#                            -fsanitize=address,undefined into .Rlib-sanitize/;
#                            R itself is not instrumented, so the sanitizer
#                            runtime is preloaded and leak detection is off
#   tools/sanitize.sh tsan   the C++ unit suite built with -fsanitize=thread
#                            into build-tsan/; QUORVEX_TSAN_FILTER picks the
#                            tests (a gtest filter, default all). Not part of
#                            "all": it is slow and meant for the tests of
#                            concurrent code
#
# Any sanitizer report ends the process that made it (undefined behaviour
# included), so it shows as a failed test. Ends with "sanitizers: ok" or
# "sanitizers: N part(s) failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${QUORVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
what=${1:-all}
failed=0

sanitizer_flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
ubsan_options="print_stacktrace=1:halt_on_error=1"

run_cpp() {
  echo "== C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  # -O1 with line tables only: reports still name file and line, and the
  # build takes about half the time of -O2 -g
  if ! { cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
           -DQUORVEX_SANITIZE=ON >build-sanitize.log 2>&1 &&
         cmake --build build-sanitize -j "$jobs" >>build-sanitize.log 2>&1; }; then
    tail -n 40 build-sanitize.log
    echo "sanitized C++ build failed"
    return 1
  fi
  ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:strict_string_checks=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="$ubsan_options" \
    build-sanitize/quorvex_tests --gtest_color=no >build-sanitize/gtest.log 2>&1
  local rc=$?
  local pass fail
  pass=$(grep -c '^\[       OK \]' build-sanitize/gtest.log || true)
  fail=$(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' build-sanitize/gtest.log || true)
  grep -E '^\[  FAILED  \]|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error' build-sanitize/gtest.log | head -40
  if [ "$rc" -ne 0 ]; then
    grep -A 30 -m 1 -E 'ERROR: (Address|Leak)Sanitizer|runtime error' build-sanitize/gtest.log
  fi
  echo "C++ (sanitized): ${pass} passed, ${fail} failed, exit status ${rc}"
  local rrc=0 rpass=0 rfail=0
  # the oracle tests embed R, whose own allocations are not ours to track
  if [ -x build-sanitize/quorvex_r_tests ]; then
    R_HOME="$(R RHOME)" ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1" UBSAN_OPTIONS="$ubsan_options" \
      build-sanitize/quorvex_r_tests --gtest_color=no >build-sanitize/gtest_r.log 2>&1
    rrc=$?
    rpass=$(grep -c '^\[       OK \]' build-sanitize/gtest_r.log || true)
    rfail=$(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' build-sanitize/gtest_r.log || true)
    grep -E '^\[  FAILED  \]|ERROR: AddressSanitizer|runtime error' build-sanitize/gtest_r.log | head -20
    echo "C++ with embedded R (sanitized): ${rpass} passed, ${rfail} failed, exit status ${rrc}"
  fi
  [ "$rc" -eq 0 ] && [ "$fail" -eq 0 ] && [ "$rrc" -eq 0 ] && [ "$rfail" -eq 0 ]
}

run_r() {
  echo "== R tests against the package built with AddressSanitizer and UndefinedBehaviorSanitizer"
  local lib="$root/.Rlib-sanitize"
  local src makevars out
  src=$(mktemp -d)
  makevars=$(mktemp)
  out=$(mktemp)
  mkdir -p "$lib"
  # build from a copy so the objects never mix with those of tools/install.sh
  git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$src" 2>/dev/null
  # line tables only (-g1): full debug information of the Eigen templates
  # makes single compiles take gigabytes
  cat >"$makevars" <<EOF
CXX17FLAGS = -O1 -g1 $sanitizer_flags
CXXFLAGS = -O1 -g1 $sanitizer_flags
LDFLAGS = -fsanitize=address,undefined
EOF
  # QUORVEX_KEEP_DEBUG: the installed object keeps its line tables
  if ! QUORVEX_KEEP_DEBUG=1 R_MAKEVARS_USER="$makevars" MAKEFLAGS="-j${jobs}" \
       R CMD INSTALL --preclean --no-docs --no-multiarch --no-test-load --library="$lib" "$src" >"$lib/install.log" 2>&1; then
    grep -E 'error|Error' "$lib/install.log" | head -n 40
    echo "sanitized R package build failed"
    rm -rf "$src" "$makevars" "$out"
    return 1
  fi
  rm -rf "$src" "$makevars"
  local asan
  asan=$(gcc -print-file-name=libasan.so)
  # the child processes of the robustness harness inherit the preload; they
  # get more time per call since instrumented code runs slower
  LD_PRELOAD="$asan" ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1" UBSAN_OPTIONS="$ubsan_options" \
    QUORVEX_RB_TIMEOUT_SCALE=4 R_LIBS="$lib:${R_LIBS:-}" \
    Rscript tools/run_testthat.R "$out"
  local rc=$?
  local r_pass=0 r_fail=1 r_skip=0
  if [ -s "$out" ]; then
    read -r r_pass r_fail r_skip <"$out"
  else
    echo "sanitized testthat run did not finish (exit status $rc)"
  fi
  rm -f "$out"
  echo "R (sanitized): ${r_pass} passed, ${r_fail} failed, ${r_skip} skipped"
  [ "$r_fail" -eq 0 ]
}

run_tsan() {
  local filter=${QUORVEX_TSAN_FILTER:-*}
  echo "== C++ unit tests under ThreadSanitizer (filter ${filter})"
  if ! { cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_TSAN=ON >build-tsan.log 2>&1 &&
         cmake --build build-tsan -j "$jobs" >>build-tsan.log 2>&1; }; then
    tail -n 40 build-tsan.log
    echo "ThreadSanitizer C++ build failed"
    return 1
  fi
  # the pool's runtime is not instrumented; src/core/parallel.cpp tells the
  # sanitizer how work passes to the workers and back (see CMakeLists.txt)
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    build-tsan/quorvex_tests --gtest_color=no --gtest_filter="$filter" >build-tsan/gtest.log 2>&1
  local rc=$?
  local pass fail
  pass=$(grep -c '^\[       OK \]' build-tsan/gtest.log || true)
  fail=$(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' build-tsan/gtest.log || true)
  grep -E '^\[  FAILED  \]|WARNING: ThreadSanitizer' build-tsan/gtest.log | head -40
  if [ "$rc" -ne 0 ]; then
    grep -A 40 -m 1 -E 'WARNING: ThreadSanitizer|ERROR: ThreadSanitizer' build-tsan/gtest.log
  fi
  echo "C++ (ThreadSanitizer): ${pass} passed, ${fail} failed, exit status ${rc}"
  [ "$rc" -eq 0 ] && [ "$fail" -eq 0 ]
}

case "$what" in
  cpp) run_cpp || failed=$((failed + 1)) ;;
  r) run_r || failed=$((failed + 1)) ;;
  tsan) run_tsan || failed=$((failed + 1)) ;;
  all)
    run_cpp || failed=$((failed + 1))
    run_r || failed=$((failed + 1))
    ;;
  *) echo "usage: tools/sanitize.sh [all|cpp|r|tsan]" >&2; exit 2 ;;
esac

if [ "$failed" -eq 0 ]; then
  echo "sanitizers: ok"
else
  echo "sanitizers: ${failed} part(s) failed"
fi
[ "$failed" -eq 0 ]
