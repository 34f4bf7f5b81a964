#!/usr/bin/env bash
# A card that stops answering holds the request process, which serves one request at a time, until its
# time limit. Another page's request queued behind it meanwhile is answered busy within seconds (it
# got no answer within 20 s), and the page whose request waits on the card gets its error when the
# limit is past; then the request process serves again. The card: the simulated ZE_ZIZ O Dadozu token
# behind a private pcscd, reached through the system's own PKCS#11 module and the core's own card
# drivers, silent from its first SELECT on.
# Usage: silent_card_test.sh SOURCE_DIR BUILD_DIR MODULE BRIDGE   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2 module=$3 bridge=$4
token_pin=12345678
export VPCD_MODE=forward CARDSIM_SILENT_ON=00A4
. "$src/tests/e2e/signing/private_pcscd.sh"

ORVEX_E2E_MODULE=$module
harness_panel=no
. "$src/tests/e2e/harness.sh"

millis() { date +%s%3N; }
marker="$dest/tmp/card_io"
# whether the request process shows now that it waits for a card
waits_for_card() { [ -e "$marker" ] && ! flock -n -s "$marker" true; }
session_of() { grep -oE '"result":"[0-9a-fA-F]{32}"' <<<"$1" | cut -d'"' -f4; }

out=$(call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/session/open")
bank=$(session_of "$out")
[ -n "$bank" ]; check "the bank page opens its session" $? "$out"

# the bank page lists the key stores on the readers: the token stops answering
started=$(millis)
as_user curl -s --max-time 240 --cacert "$dest/conf/ca.crt" --resolve "$host:$port:127.0.0.1" -w '\n%{http_code}' \
  -H "Origin: https://bank.example" -d "{\"params\":{\"type\":0},\"sessionId\":\"$bank\"}" \
  "$url/v1/keystores/list" >"$stage/listing.out" &
listing=$!
harness_pids+=($listing)
held=1
for _ in $(seq 300); do waits_for_card && { held=0; break; }; sleep 0.1; done
check "the request process waits for the silent card" $held

# another page's request behind it
asked=$(millis)
out=$(call -H "Origin: https://other.example" -d '{"params":{}}' "$url/v1/session/open")
took=$(( $(millis) - asked ))
[[ $(status "$out") == 200 && $(body "$out") == *'"code":202'* && $(body "$out") == *'ORVEX Darezu'* \
   && $(body "$out") != *'"result":"'* ]]
check "another page's session open behind the silent card is answered busy" $? "$out"
(( took < 15000 )); check "... within seconds (${took} ms)" $?
waits_for_card; check "... while the request process still waits for the card" $?

# the bank page's own request ends once the card's time limit is past, without the silent token
wait "$listing"
took=$(( $(millis) - started ))
out=$(cat "$stage/listing.out")
[[ $(status "$out") == 200 && $(body "$out") != *'"result":[{'* ]]
check "the listing on the silent card ends (${took} ms)" $? "$out"
(( took < 200000 )); check "... within the card's time limit and a margin" $?
waits_for_card; [ $? != 0 ]; check "the request process no longer waits for the card" $?
out=$(call -H "Origin: https://other.example" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 200 && -n $(session_of "$out") ]]
check "then the other page opens its session" $? "$out"

# the call left behind ends with the card
kill -USR1 "$CARDSIM_BRIDGE_PID" 2>/dev/null
[ $fail = 0 ] && echo "silent card test passed" || { echo "--- error.log"; tail -n 20 "$dest/logs/error.log"; }
exit $fail
