#!/usr/bin/env bash
# Runs a client (the threaded one, the signing loop) against the simulated token behind the real pcscd and the vpcd driver.
# usage: threads_vpcd.sh MODULE BRIDGE RUNNER CLIENT ARGUMENTS...   (the client's own arguments)
# The token holds the reference value of the PIN text below (OPENSSL_CONF loads the GOST engine);
# VPCD_MODE=forward lets the client remove and insert the token.
set -euo pipefail
pin=12345678 puk=87654321

if [ "${1:-}" = "--inner" ]; then
  shift
  THREADS_PIN=$pin exec "$@"
fi

module=$1 bridge=$2 runner=$3 client=$4
shift 4
. "$(dirname "$runner")/pin_reference.sh"
run_on_token "$runner" "$bridge" "$0" "$client" "$module" "$@"
