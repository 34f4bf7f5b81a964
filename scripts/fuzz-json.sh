#!/usr/bin/env bash
# Builds the libFuzzer target of request JSON (the request envelope, REST and numbered commands, the
# parser's depth limit) with clang-14 (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs it
# for a bounded time on seeds of ordinary requests, nesting around the limit and large bodies.
# Usage: scripts/fuzz-json.sh [seconds, default 60]. Exits non-zero on a crash, leak or sanitizer report.
# FUZZ_BUILD_DIR names the build folder, FUZZ_JOBS the build's parallel jobs (default 2).
set -euo pipefail

. "$(dirname "$0")/fuzz-build.sh" json request_json_fuzzer "${1:-60}"
printf '{"params":{}}' >"$seeds/open.json"
printf '{"id":10,"params":{},"requestId":"r","tabId":"t","sessionId":"S"}' >"$seeds/numbered.json"
printf '{"params":{"type":2,"addedInfo":{"1":[1,2,3,12],"2":"1.1"}},"sessionId":"S"}' >"$seeds/added.json"
printf '{"params":{"commandIds":[4294967297,1.5,-1,"2",null]}}' >"$seeds/numbers.json"
printf '{"params":{"data":"\\u0000\\ud800\\u00ff","x":[true,false,null,{}]}}' >"$seeds/texts.json"
for depth in 62 63 64 65 300; do
  python3 -c 'import sys; n = int(sys.argv[1]); sys.stdout.write("{\"params\":{\"x\":" + "[" * n + "]" * n + "}}")' \
    "$depth" >"$seeds/nested-$depth.json"
  python3 -c 'import sys; n = int(sys.argv[1]); sys.stdout.write("{\"a\":" * n + "0" + "}" * n)' \
    "$depth" >"$seeds/objects-$depth.json"
done
python3 -c 'import sys; sys.stdout.write("{\"params\":{\"data\":\"" + "41" * 100000 + "\"}}")' >"$seeds/large.json"

"$build/base/json/request_json_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/" "$corpus" "$seeds"
