#!/usr/bin/env bash
# NSS with the module added as a browser's device manager adds it, against the simulated token behind
# the real pcscd (forward mode: the client pulls and puts back the token).
# usage: nss_swap_vpcd.sh MODULE BRIDGE RUNNER CLIENT
set -euo pipefail
pin=12345678 puk=87654321

if [ "${1:-}" = "--inner" ]; then
  shift
  module=$1 client=$2
  db=$(mktemp -d)
  trap 'rm -rf "$db"' EXIT
  certutil -N -d "sql:$db" --empty-password
  echo | modutil -dbdir "sql:$db" -add orvex-test -libfile "$module" -force >/dev/null
  "$client" "sql:$db" orvex-test "$pin"
  exit
fi

module=$1 bridge=$2 runner=$3 client=$4
. "$(dirname "$runner")/pin_reference.sh"
run_on_token "$runner" "$bridge" "$0" "$module" "$client"
