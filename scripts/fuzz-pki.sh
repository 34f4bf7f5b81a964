#!/usr/bin/env bash
# Builds the libFuzzer target of the certificate, request and DER parsers with clang-14 (AddressSanitizer
# and UndefinedBehaviorSanitizer on) and runs it for a bounded time on a seed corpus made by openssl.
# Usage: scripts/fuzz-pki.sh [seconds, default 60]. Exits non-zero on a crash, leak or sanitizer report.
set -euo pipefail

. "$(dirname "$0")/fuzz-build.sh" pki pki_parsers_fuzzer "${1:-60}"
bash "$root/pki/x509/tests/make-openssl-fixtures.sh" "$seeds"
rm -rf "$seeds/keys"

"$build/pki/fuzz/pki_parsers_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" "$seeds"
