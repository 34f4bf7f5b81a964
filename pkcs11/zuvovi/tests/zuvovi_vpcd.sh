#!/usr/bin/env bash
# The ZE_ZIZ O Dadozu token behind the real pcscd and the vpcd driver: the core library detects it,
# makes keys, signs and verifies through the own module; pkcs11-tool then lists what it made.
# usage: zuvovi_vpcd.sh MODULE CLIENT BRIDGE RUNNER
# The token holds the reference value of the PIN (its Streebog-256 digest's last eight bytes, last
# byte first).
set -euo pipefail
pin=12345678 puk=87654321

if [ "$1" = "--inner" ]; then
  module=$2 client=$3
  "$client" "$module" "Orvex Sim 00 00" "$pin"
  out=$(timeout 60 pkcs11-tool --module "$module" --slot 1 --login --pin "$pin" -O 2>&1) ||
    { echo "FAIL pkcs11-tool -O"; echo "$out"; exit 1; }
  for want in "ID: +0101" "ID: +0102" "Private Key Object; .*GOSTR3410" "Public Key Object; .*GOSTR3410" \
    "PARAMS OID: +06072a850302022301" "PARAMS OID: +06092a8503070102010201"; do
    grep -qE -- "$want" <<<"$out" || { echo "FAIL pkcs11-tool lists no $want"; echo "$out"; exit 1; }
    echo "ok   pkcs11-tool lists $want"
  done
  # The private keys' labels are the Base64 key records, each ending with its alias.
  labels=$(sed -n 's/^ *label: *//p' <<<"$out")
  for alias in "key 256" "key 512"; do
    found=no
    while read -r label; do
      if base64 -d <<<"$label" 2>/dev/null | grep -qaF -- "$alias"; then found=yes; fi
    done <<<"$labels"
    [ "$found" = yes ] || { echo "FAIL no label holds the record of $alias"; echo "$out"; exit 1; }
    echo "ok   a label holds the record of $alias"
  done
  exit 0
fi

module=$1 client=$2 bridge=$3 runner=$4
. "$(dirname "$runner")/pin_reference.sh"
pin_ref=$(pin_reference "$pin")
puk_ref=$(pin_reference "$puk")
[ ${#pin_ref} -eq 16 ] || { echo "openssl dgst -streebog256 failed" >&2; exit 1; }
export CARDSIM_SLOTS=vuder-printable,blank
exec "$runner" "$bridge" "$pin_ref" "$puk_ref" "$0" --inner "$module" "$client"
