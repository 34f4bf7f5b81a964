#!/usr/bin/env bash
# Runs one case of the token's pcscd client with a fresh simulated token behind a private pcscd and
# the vpcd driver: the token holds the reference values of the PINs the client uses (Streebog-256 by
# openssl with the GOST engine: the last eight digest bytes, last byte first).
# usage: token_vpcd.sh BRIDGE RUNNER CLIENT CASE
set -euo pipefail
bridge=$1 runner=$2 client=$3 case=$4
reference() {
  printf '%s' "$1" | openssl dgst -engine gost -md_gost12_256 -binary 2>/dev/null | tail -c 8 | od -An -v -tx1 |
    tr -s ' \n' '\n' | grep -v '^$' | tac | tr -d '\n'
}
pin_ref=$(reference 12345678)
puk_ref=$(reference 87654321)
[ ${#pin_ref} -eq 16 ] || { echo "openssl dgst -md_gost12_256 failed" >&2; exit 1; }
exec "$runner" "$bridge" "$pin_ref" "$puk_ref" "$client" --gtest_filter="TokenVpcd.$case"
