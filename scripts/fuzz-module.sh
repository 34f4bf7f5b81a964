#!/usr/bin/env bash
# Builds the libFuzzer target of the PKCS#11 module's DER readers and certificate helpers with clang-14
# (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs it for a bounded time on a seed corpus
# of GOST certificates, CRLs and requests made by openssl.
# Usage: scripts/fuzz-module.sh [seconds, default 60]. Exits non-zero on a crash, leak or sanitizer report.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz-module}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DORVEX_FUZZ=ON -DORVEX_SANITIZE=ON -DORVEX_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target module_cert_fuzzer

chains=$build/module-fuzz-chains
seeds=$build/module-fuzz-seeds
corpus=$build/module-fuzz-corpus
rm -rf "$chains" "$seeds"
bash "$root/module/tests/cert/make-gost-chains.sh" "$chains" "cpA:gost2001:A tc256A:gost2012_256:TCA tc512B:gost2012_512:B"
mkdir -p "$seeds" "$corpus"
for f in "$chains"/*/*.der; do cp "$f" "$seeds/$(basename "$(dirname "$f")")-$(basename "$f")"; done
for f in "$chains"/*/*.csr; do
  openssl req -in "$f" -outform DER -out "$seeds/$(basename "$(dirname "$f")")-$(basename "$f").der"
done
printf '{2.5.4.3=x}{1.2.643.100.1=123}' > "$seeds/keyvalue.txt"

"$build/module/tests/cert/module_cert_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/" "$corpus" "$seeds"
