#!/usr/bin/env bash
# NSS with the module added as a browser's device manager adds it, against the simulated token behind
# the real pcscd (forward mode: the client pulls and puts back the token).
# With "beside" as a fifth argument, pkcs11-tool logs in and out on the token beside NSS instead.
# usage: nss_swap_vpcd.sh MODULE BRIDGE RUNNER CLIENT [beside]
set -euo pipefail
pin=12345678 puk=87654321

if [ "${1:-}" = "--inner" ]; then
  shift
  module=$1 client=$2 mode=${3:-}
  db=$(mktemp -d)
  trap 'rm -rf "$db"' EXIT
  certutil -N -d "sql:$db" --empty-password
  echo | modutil -dbdir "sql:$db" -add orvex-test -libfile "$module" -force >/dev/null
  if [ "$mode" = beside ]; then
    "$client" "sql:$db" orvex-test "$pin" beside "$module"
  else
    "$client" "sql:$db" orvex-test "$pin"
  fi
  exit
fi

module=$1 bridge=$2 runner=$3 client=$4 mode=${5:-}
. "$(dirname "$runner")/pin_reference.sh"
run_on_token "$runner" "$bridge" "$0" "$module" "$client" $mode
