#!/usr/bin/env bash
# Runs under run-with-vpcd.sh (forward mode, readers "$1 00 00" with the foreign ISO card and
# "$1 00 01" with the VU_DER K token): opensc-tool sees what the bridge serves, then the transport
# client lists, transmits, loses the card and finally the service.
# usage: pcsc_vpcd_test.sh READER-BASE-NAME CLIENT
set -uo pipefail
base=$1 client=$2
status=0
fail() { echo "FAILED: $*" >&2; status=1; }

readers=$(opensc-tool -l 2>&1) || fail "opensc-tool -l: $readers"
grep -qF "$base 00 00" <<<"$readers" || fail "opensc-tool -l lacks $base 00 00: $readers"
grep -qF "$base 00 01" <<<"$readers" || fail "opensc-tool -l lacks $base 00 01: $readers"
atr0=$(opensc-tool -r 0 -a 2>&1)
grep -qi "3b:82:81:01:4f:52:1f" <<<"$atr0" || fail "opensc-tool -r 0 -a: $atr0"
atr1=$(opensc-tool -r 1 -a 2>&1)
grep -qi "3b:9e:96:00:80:31:c0:65:4d:53:00:00:00:72:f7:41:81:07" <<<"$atr1" || fail "opensc-tool -r 1 -a: $atr1"

"$client" "$base" || status=1
exit "$status"
