#!/usr/bin/env bash
# pkcs11-tool drives the module with the simulated token behind the real pcscd and the vpcd driver.
# usage: pkcs11_tool_vpcd.sh MODULE BRIDGE RUNNER
# The token holds the reference values of the PIN texts below (Streebog-256 by openssl, GOST engine
# loaded through OPENSSL_CONF): the last eight digest bytes, last byte first.
set -euo pipefail
pin=12345678 puk=87654321 new_pin=11223344

if [ "$1" = "--inner" ]; then
  module=$2
  tool() { timeout 60 pkcs11-tool --module "$module" "$@"; }
  check() { # check NAME REGEX COMMAND...
    local name=$1 want=$2
    shift 2
    local out
    out=$("$@" 2>&1) || { echo "FAIL $name (exit status)"; echo "$out"; exit 1; }
    grep -qE -- "$want" <<<"$out" || { echo "FAIL $name: no match for $want"; echo "$out"; exit 1; }
    echo "ok   $name"
  }
  check info "orvkcs11" tool -I
  check slots "Slot 0 \(0x1\): Orvex Sim" tool -L
  check "token label" "token label +: Test token" tool -L
  check "software slot last" "Slot 2 \(0x0\): pkcs11-didavo: public software-token slot" tool -L
  check mechanisms "GOSTR3410-KEY-PAIR-GEN" tool --slot 1 -M
  check "token serial" "serial num +: VDK" tool -T
  check "pkcs11-tool's own test" "No errors" tool --slot 1 --test
  check "pkcs11-tool's own test, logged in" "No errors" tool --slot 1 --login --pin "$pin" --test
  check "user tries in the flags" "other flags=0xa000a000" tool -L
  check "login, domain parameters" "type 6" tool --slot 1 --login --pin "$pin" -O
  data=$(mktemp)
  printf 'stored on the token' >"$data"
  check "write a data object" "Data object" tool --slot 1 --login --pin "$pin" --write-object "$data" --type data \
    --label note --private
  rm -f "$data"
  check "objects after login" "label: +'note'" tool --slot 1 --login --pin "$pin" -O
  check "key pairs after login" "Private Key Object; .*GOSTR3410" tool --slot 1 --login --pin "$pin" -O
  check "public keys after login" "Public Key Object; .*GOSTR3410" tool --slot 1 --login --pin "$pin" -O
  check "objects before login" "^" bash -c "! timeout 60 pkcs11-tool --module '$module' --slot 1 -O | grep -q note"
  check "wrong pin refused" "CKR_PIN_INCORRECT" bash -c "! timeout 60 pkcs11-tool --module '$module' --slot 1 --login --pin 00000000 -O"
  check "change pin" "PIN successfully changed" tool --slot 1 --login --pin "$pin" --change-pin --new-pin "$new_pin"
  check "old pin refused" "CKR_PIN_INCORRECT" bash -c "! timeout 60 pkcs11-tool --module '$module' --slot 1 --login --pin '$pin' -O"
  check "new pin" "label: +'note'" tool --slot 1 --login --pin "$new_pin" -O
  exit 0
fi

module=$1 bridge=$2 runner=$3
. "$(dirname "$runner")/pin_reference.sh"
export CARDSIM_KEY_SLOTS=0,3
run_on_token "$runner" "$bridge" "$0" "$module"
