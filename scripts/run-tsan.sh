#!/usr/bin/env bash
# Builds the client and its tests with clang under the thread sanitizer into
# build-tsan/ (only what is missing is installed or built), then:
#   run-tsan.sh [tests] [ctest options]  runs the test suite (4 at a time)
#   run-tsan.sh load [seconds] [sites]   runs the client under a mixed load
#                                        (600 s and 4 sites unless given)
# A race report fails a test (cmake/RunTest.cmake keeps each process's
# reports in the test's folder); after a load run the reports are in
# build-tsan/load-reports/, and their summaries are listed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
install_missing "${CLIENT_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

BUILD_DIR=build-tsan
export CC=clang CXX=clang++
# -O1 and line tables only: the sanitized build compiles in far less time
# than with -O2 and full debug information, and its reports still name
# files and lines.
flags="-O1 -gline-tables-only -DNDEBUG"
configure -DZR_BUILD_TESTS=ON -DZR_SANITIZE=thread \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags"
# Three jobs unless told: a sanitized translation unit takes more memory.
nice cmake --build "$BUILD_DIR" --parallel "${ZR_BUILD_JOBS:-3}"

export QT_QPA_PLATFORM=offscreen
export ZR_REQUIRE_CUPSD=1
mode=${1:-tests}
[ $# -eq 0 ] || shift
case "$mode" in
tests)
  cd "$BUILD_DIR"
  nice ctest --output-on-failure --parallel "${ZR_TEST_JOBS:-4}" "$@"
  ;;
load)
  reports=$PWD/$BUILD_DIR/load-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  export ZR_TEST_DATA=$PWD/tests/data
  export TSAN_OPTIONS="suppressions=$PWD/cmake/tsan.supp:log_path=$reports/report:second_deadlock_stack=1"
  status=0
  nice "$BUILD_DIR/tests/zr_mixed_load" "$@" || status=$?
  shopt -s nullglob
  files=("$reports"/report.*)
  echo "Thread sanitizer reports: ${#files[@]} process(es) wrote some, in $reports"
  if ((${#files[@]})); then
    grep -h "^SUMMARY: ThreadSanitizer" "${files[@]}" | sort | uniq -c | sort -rn
    status=1
  fi
  exit "$status"
  ;;
*)
  echo "usage: $0 [tests [ctest options] | load [seconds] [sites]]" >&2
  exit 2
  ;;
esac
