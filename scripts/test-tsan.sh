#!/usr/bin/env bash
# Builds the PKCS#11 module, the request loop and their threaded tests with ThreadSanitizer into their own folder and runs
# those tests there: any report of the sanitizer fails its test.
# Usage: scripts/test-tsan.sh [ctest arguments...]
# Environment: BUILD_DIR (build-tsan), JOBS (nproc), TESTS (the ctest regular expression of the tests).
# Only the targets those tests run are built, with their dependencies, to keep the run short.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-tsan}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Threads on the slots, sessions and objects of the module, through the real pcscd and the test PC/SC library;
# the request process's loop, its card-wait thread and the entry commands served beside a card wait;
# the front's requests in process, with the core's load and the sweep it starts beside them up to exit.
TESTS=${TESTS:-'^(module_(threads_|session_race_tests$|session_tests$|slot_tests$)|vaviravozor_(threads_)?tests$)'}
started=$(date +%s)

. scripts/sanitizer-build.sh
sanitizer_build "-DORVEX_TSAN=ON" ThreadSanitizer -R "$TESTS"
built=$(date +%s)

# A report ends its program with a failure status. The processes of the test stack that are not ours
# (pcscd, openssl) run uninstrumented. The races inside libpcsclite are the library's (scripts/tsan.supp).
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$(pwd)/scripts/tsan.supp}
status=0
(cd "$BUILD_DIR" && ctest -R "$TESTS" --output-on-failure -j"${JOBS:-$(nproc)}" --timeout 900 "$@") || status=$?
echo "thread sanitizer build: $((built - started)) s, tests: $(($(date +%s) - built)) s"
[ "$status" = 0 ] || scripts/failure-digest.sh "$BUILD_DIR"
exit $status
