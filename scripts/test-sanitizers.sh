#!/usr/bin/env bash
# Builds the card drivers, the PKCS#11 token layer and the PKCS#11 module with AddressSanitizer and
# UndefinedBehaviorSanitizer into their own folder and runs their tests there.
# Usage: scripts/test-sanitizers.sh [ctest arguments...]
# Environment: BUILD_DIR (build-asan), JOBS (nproc), LABELS (the ctest label expression, ^(devices|pkcs11|module)$).
# Only the targets those tests run (their executables and every file their commands name) are built,
# with their dependencies; the rest of the system is left out to keep the run short.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-asan}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
LABELS=${LABELS:-'^(devices|pkcs11|module)$'}
started=$(date +%s)

. scripts/sanitizer-build.sh
sanitizer_build "-DORVEX_SANITIZE=ON" "ASan and UBSan" -L "$LABELS"
built=$(date +%s)

# Leaks are not the question here. The PKCS#11 module is also loaded by programs built without the
# sanitizers (pkcs11-tool, p11-kit, Python): the sanitizer runtime must come first in them, so the tests
# run with it preloaded.
# No fake stack for returned frames: the module's generated ASN.1 decoder guards its recursion by
# comparing the addresses of locals, which the fake stack moves to the heap (every decode then fails).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
preload="$(gcc -print-file-name=libasan.so)"
status=0
# Tests whose checks are made by outside programs that load the module (pkcs11-tool, p11-kit, PyKCS11)
# run in the ordinary suite only: under the preloaded runtime those programs fail on their own (Python's
# C++ exceptions have no real __cxa_throw to reach), which says nothing of our code.
outside=${OUTSIDE:-'^(module_pykcs11_|module_p11kit_|module_pkcs11_tool_|pkcs11_jacarta_vpcd)'}
(cd "$BUILD_DIR" && LD_PRELOAD="$preload" ctest -L "$LABELS" -E "$outside" --output-on-failure -j"${JOBS:-$(nproc)}" \
  --timeout 900 "$@") || status=$?
echo "sanitizer build: $((built - started)) s, tests: $(($(date +%s) - built)) s"
[ "$status" = 0 ] || scripts/failure-digest.sh "$BUILD_DIR"
exit $status
