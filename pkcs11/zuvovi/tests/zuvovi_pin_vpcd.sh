#!/usr/bin/env bash
# A ZE_ZIZ O Dadozu token with its factory PIN behind the real pcscd and the vpcd driver: the core library
# replaces the PIN, then pkcs11-tool logs in with the new PIN only.
# usage: zuvovi_pin_vpcd.sh MODULE CLIENT BRIDGE RUNNER
set -euo pipefail
factory=70917095 puk=87654321 new=Abcdef12

if [ "$1" = "--inner" ]; then
  module=$2 client=$3
  "$client" "$module" "Orvex Sim 00 00" "$new"
  out=$(timeout 60 pkcs11-tool --module "$module" --slot 1 --login --pin "$new" -O 2>&1) ||
    { echo "FAIL pkcs11-tool --login with the new PIN"; echo "$out"; exit 1; }
  echo "ok   pkcs11-tool logs in with the new PIN"
  if out=$(timeout 60 pkcs11-tool --module "$module" --slot 1 --login --pin "$factory" -O 2>&1); then
    echo "FAIL pkcs11-tool still logs in with the factory PIN"; echo "$out"; exit 1
  fi
  grep -q CKR_PIN_INCORRECT <<<"$out" || { echo "FAIL the factory PIN is not refused as incorrect"; echo "$out"; exit 1; }
  echo "ok   the factory PIN is refused"
  exit 0
fi

module=$1 client=$2 bridge=$3 runner=$4
. "$(dirname "$runner")/pin_reference.sh"
pin_ref=$(pin_reference "$factory")
puk_ref=$(pin_reference "$puk")
[ ${#pin_ref} -eq 16 ] || { echo "openssl dgst -streebog256 failed" >&2; exit 1; }
export CARDSIM_SLOTS=vuder-printable,blank
exec "$runner" "$bridge" "$pin_ref" "$puk_ref" "$0" --inner "$module" "$client"
