#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in its
# own folder (default build-asan) and runs the whole test suite there, leak
# detection on. The programs the tests start (twinctl, tulvmd, arraysim) are
# built the same way and inherit the options below, so a fault in a child
# process counts too: every report goes to a file in a fresh directory, and
# any such file fails the run even when the test that started the child
# passed. Line tables only (-g1): enough for the reports' file and line, and
# a much cheaper build than full debug information.
#
#   scripts/sanitized-suite.sh [folder] [--parsers]
#
# --parsers builds and runs only the fuzz harnesses' regression runs (the
# parsers of what peers send: configuration, local and remote messages,
# command and identification blocks, IP command device answers, user files,
# arraysim's input), which need a fraction of the build.
set -euo pipefail
cd "$(dirname "$0")/.."

DIR=${1:-build-asan}
SUBSET=${2:-}
JOBS=${JOBS:-2}
SAN="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS="-O1 -g1 $SAN" -DCMAKE_CXX_FLAGS="-O1 -g1 $SAN" \
    -DCMAKE_EXE_LINKER_FLAGS="$SAN"
targets=()
tests=()
if [ "$SUBSET" = --parsers ]; then
    for f in fuzz/*_fuzz.cpp; do
        h=$(basename "$f" _fuzz.cpp)
        targets+=(--target "fuzz_$h")
    done
    tests=(-R '^fuzz\.')
fi
cmake --build "$DIR" -j "$JOBS" "${targets[@]}"

reports=$(mktemp -d /tmp/tulv-san.XXXXXX)
# programs that tests run as another user write their reports here too
chmod 1777 "$reports"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
rc=0
ctest --test-dir "$DIR" --output-on-failure -j "$JOBS" "${tests[@]}" || rc=$?
if [ -n "$(ls -A "$reports")" ]; then
    echo "sanitizer reports:"
    for f in "$reports"/*; do echo "== $f"; cat "$f"; done
    rc=1
fi
rm -rf "$reports"
exit $rc
