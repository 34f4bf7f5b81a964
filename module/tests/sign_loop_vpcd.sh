#!/usr/bin/env bash
# Signatures in a row with the simulated token behind the real pcscd and the vpcd driver.
# usage: sign_loop_vpcd.sh MODULE BRIDGE RUNNER CLIENT COUNT THREADS [swaps]
# With "swaps" (and VPCD_MODE=forward) the token is pulled out and put back while the threads sign.
# The token holds the reference value of the PIN text below (OPENSSL_CONF loads the GOST engine).
set -euo pipefail
pin=12345678 puk=87654321

if [ "${1:-}" = "--inner" ]; then
  shift
  SIGN_PIN=$pin exec "$@"
fi

module=$1 bridge=$2 runner=$3 client=$4
shift 4
export CARDSIM_KEY_SLOTS=0,3
. "$(dirname "$runner")/pin_reference.sh"
run_on_token "$runner" "$bridge" "$0" "$client" "$module" "$@"
