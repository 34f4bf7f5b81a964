#!/usr/bin/env bash
# Builds the libFuzzer target of the PKCS#11 module's DER readers and certificate helpers with clang-14
# (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs it for a bounded time on a seed corpus
# of GOST certificates, CRLs and requests made by openssl.
# Usage: scripts/fuzz-module.sh [seconds, default 60]. Exits non-zero on a crash, leak or sanitizer report.
set -euo pipefail

. "$(dirname "$0")/fuzz-build.sh" module module_cert_fuzzer "${1:-60}"
chains=$build/module-fuzz-chains
rm -rf "$chains"
bash "$root/module/tests/cert/make-gost-chains.sh" "$chains" "cpA:gost2001:A tc256A:gost2012_256:TCA tc512B:gost2012_512:B"
for f in "$chains"/*/*.der; do cp "$f" "$seeds/$(basename "$(dirname "$f")")-$(basename "$f")"; done
for f in "$chains"/*/*.csr; do
  openssl req -in "$f" -outform DER -out "$seeds/$(basename "$(dirname "$f")")-$(basename "$f").der"
done
printf '{2.5.4.3=x}{1.2.643.100.1=123}' > "$seeds/keyvalue.txt"

"$build/module/tests/cert/module_cert_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/" "$corpus" "$seeds"
