#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: ./test.sh [ctest arguments...]   e.g. ./test.sh -L base   or   ./test.sh -R hex
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/setup-locale.sh
./scripts/setup-test-user.sh
CMAKE_ARGS="-DORVEX_TEST_CODESIGN_CERT=ON ${CMAKE_ARGS:-}" ./scripts/build.sh
cd build
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 900 "$@" || status=$?
[ "$status" = 0 ] || ../scripts/failure-digest.sh .
exit "$status"
