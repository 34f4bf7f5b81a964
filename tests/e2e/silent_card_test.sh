#!/usr/bin/env bash
# A card that stops answering holds the request process's request on it until the card's time limit. A
# page (evil.example) lists the key stores on the token, which stops answering. Meanwhile another page's
# requests that need no card are served (the bank opens its session within seconds), and those that need
# the card are answered busy at once, naming the card as what the service waits for, not a window. The
# page on the token gets its error when the limit is past; asking again, from the site's other names too,
# it is held back from the cards at once, told for how long, and holds nobody else; the bank is not held.
# The card: the simulated ZE_ZIZ O Dadozu token behind a private pcscd, reached through the system's own
# PKCS#11 module and the core's own card drivers, silent from its first SELECT on.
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

busy_text() { [[ $(body "$1") == *'"code":202'* && ( $(body "$1") == *'card'* || $(body "$1") == *'карт'* ) \
                && $(body "$1") != *'window'* && $(body "$1") != *'окн'* && $(body "$1") != *'"result":"'* ]]; }
held_text() { [[ $(body "$1") == *'"code":202'* && $(body "$1") =~ (another|ещё)\ [0-9]+\ (s|с) ]]; }

out=$(call -H "Origin: https://evil.example" -d '{"params":{}}' "$url/v1/session/open")
evil=$(session_of "$out")
[ -n "$evil" ]; check "the page opens its session" $? "$out"
out=$(call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/session/open")
bank=$(session_of "$out")
[ -n "$bank" ]; check "the bank opens its session" $? "$out"

# the page lists the key stores on the readers: the token stops answering
started=$(millis)
as_user curl -s --max-time 240 --cacert "$dest/conf/ca.crt" --resolve "$host:$port:127.0.0.1" -w '\n%{http_code}' \
  -H "Origin: https://evil.example" -d "{\"params\":{\"type\":0},\"sessionId\":\"$evil\"}" \
  "$url/v1/keystores/list" >"$stage/listing.out" &
listing=$!
harness_pids+=($listing)
held=1
for _ in $(seq 300); do waits_for_card && { held=0; break; }; sleep 0.1; done
check "the request process waits for the silent card" $held

# the bank meanwhile: what needs no card is served, what needs the card is answered busy naming it
asked=$(millis)
out=$(call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/session/open")
took=$(( $(millis) - asked ))
[[ $(status "$out") == 200 && -n $(session_of "$out") ]]
check "the bank's session open behind the silent card is served" $? "$out"
(( took < 3000 )); check "... within seconds (${took} ms)" $?
out=$(call -H "Origin: https://bank.example" -d "{\"params\":{\"keys\":[\"nothing\"]},\"sessionId\":\"$bank\"}" \
  "$url/v1/properties/get")
[[ $(status "$out") == 200 && $(body "$out") == *'"result":[null]'* ]]
check "... and so is its property read" $? "$out"
asked=$(millis)
out=$(call -H "Origin: https://bank.example" -d "{\"params\":{\"type\":0},\"sessionId\":\"$bank\"}" \
  "$url/v1/keystores/list")
took=$(( $(millis) - asked ))
[[ $(status "$out") == 200 ]] && busy_text "$out"
check "the bank's key listing is answered busy, naming the card" $? "$out"
(( took < 5000 )); check "... within seconds (${took} ms)" $?
waits_for_card; check "... while the request process still waits for the card" $?

# the page's own request ends once the card's time limit is past, without the silent token
wait "$listing"
took=$(( $(millis) - started ))
out=$(cat "$stage/listing.out")
[[ $(status "$out") == 200 && $(body "$out") != *'"result":[{'* ]]
check "the listing on the silent card ends (${took} ms)" $? "$out"
(( took < 200000 )); check "... within the card's time limit and a margin" $?
waits_for_card; [ $? != 0 ]; check "the request process no longer waits for the card" $?

# the page asks again, under another name of its site: held back at once, told for how long
out=$(call -H "Origin: https://a.evil.example:8443" -d '{"params":{}}' "$url/v1/session/open")
other_name=$(session_of "$out")
[ -n "$other_name" ]; check "the held site still opens a session (no card)" $? "$out"
for session in "$evil" "$other_name"; do
  asked=$(millis)
  origin=https://evil.example; [ "$session" = "$evil" ] || origin=https://a.evil.example:8443
  out=$(call -H "Origin: $origin" -d "{\"params\":{\"type\":0},\"sessionId\":\"$session\"}" "$url/v1/keystores/list")
  took=$(( $(millis) - asked ))
  [[ $(status "$out") == 200 ]] && held_text "$out"
  check "$origin asking again is held back from the card" $? "$out"
  (( took < 3000 )); check "... at once (${took} ms)" $?
done

# the bank is not held by the page's hold: its listing runs (and waits on the silent card itself)
out=$(as_user curl -s --max-time 240 --cacert "$dest/conf/ca.crt" --resolve "$host:$port:127.0.0.1" -w '\n%{http_code}' \
  -H "Origin: https://bank.example" -d "{\"params\":{\"type\":0},\"sessionId\":\"$bank\"}" "$url/v1/keystores/list")
[[ $(status "$out") == 200 ]] && ! held_text "$out" && ! busy_text "$out"
check "the bank's key listing after it is neither held nor busy" $? "$out"

# the call left behind ends with the card
kill -USR1 "$CARDSIM_BRIDGE_PID" 2>/dev/null
[ $fail = 0 ] && echo "silent card test passed" || { echo "--- error.log"; tail -n 20 "$dest/logs/error.log"; }
exit $fail
