#!/usr/bin/env bash
# Builds the libFuzzer target of the certificate, request and DER parsers with clang-14 (AddressSanitizer
# and UndefinedBehaviorSanitizer on) and runs it for a bounded time on a seed corpus made by openssl.
# Usage: scripts/fuzz-pki.sh [seconds, default 60]. Exits non-zero on a crash, leak or sanitizer report.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz-pki}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DORVEX_FUZZ=ON -DORVEX_SANITIZE=ON -DORVEX_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target pki_parsers_fuzzer

seeds=$build/pki-fuzz-seeds
corpus=$build/pki-fuzz-corpus
rm -rf "$seeds"
bash "$root/pki/x509/tests/make-openssl-fixtures.sh" "$seeds"
rm -rf "$seeds/keys"
mkdir -p "$corpus"

"$build/pki/fuzz/pki_parsers_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" "$seeds"
