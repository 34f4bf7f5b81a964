#!/usr/bin/env bash
# Builds the libFuzzer target of the CSP's enveloped-message reader and the decryption behind it with
# clang-14 (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs it for a bounded time on
# messages that openssl's GOST engine made to the recipient of platform/csp/tests/fixtures (whose key
# the target opens them with) and to other recipients.
# Usage: scripts/fuzz-csp.sh [seconds, default 60]. Exits non-zero on a crash, leak or sanitizer report.
# FUZZ_BUILD_DIR names the build folder, FUZZ_JOBS the build's parallel jobs (default 2).
set -euo pipefail

. "$(dirname "$0")/fuzz-build.sh" csp csp_enveloped_fuzzer "${1:-60}"
fixtures=$root/platform/csp/tests/fixtures

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# the configuration that loads the GOST engine for every algorithm
export OPENSSL_CONF=$root/module/crypto/cipher/tests/openssl-gost.cnf
cp "$fixtures/enveloped-message.der" "$seeds/"
openssl x509 -inform DER -in "$fixtures/enveloped-cert.der" -out "$work/recipient.pem"
for kind in gost2001:A gost2012_512:A; do
  openssl genpkey -algorithm "${kind%%:*}" -pkeyopt "paramset:${kind##*:}" -out "$work/other.pem"
  openssl req -x509 -new -key "$work/other.pem" -subj /CN=other -days 1 -out "$work/other-${kind%%:*}.pem"
done
: >"$work/empty"
printf 'x' >"$work/one"
head -c 5000 /dev/urandom >"$work/large"
for content in empty one large; do
  openssl cms -encrypt -gost89 -binary -in "$work/$content" -outform DER -out "$seeds/to-recipient-$content.der" \
    "$work/recipient.pem"
done
openssl cms -encrypt -gost89 -binary -in "$work/one" -outform DER -out "$seeds/two-recipients.der" \
  "$work/other-gost2001.pem" "$work/recipient.pem"
openssl cms -encrypt -gost89 -binary -in "$work/one" -outform DER -out "$seeds/to-others.der" \
  "$work/other-gost2001.pem" "$work/other-gost2012_512.pem"

"$build/platform/csp/csp_enveloped_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/" "$corpus" "$seeds"
