#!/usr/bin/env bash
# A reinstallation while the request process waits for a card. Site A's request waits on a card; the
# server is stopped, the installation removed, installed again and started; site B's request waits on a
# card in the new request process. Meanwhile pages open sessions from many origins: every session is
# opened by the request process that serves the folder now (the new one), never by the old one, whose
# sessions the pages could not use. The old one ends with the server it served, and answers nothing once
# the new one holds the folder.
# Runs with the front's stand-in core, whose card waits are shown as the core's are.
# Usage: reinstall_card_wait_test.sh SOURCE_DIR BUILD_DIR STAND_IN_CORE   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
ORVEX_E2E_CORE=$3
harness_panel=no
. "$src/tests/e2e/harness.sh"

marker="$dest/tmp/card_io"
waits_for_card() { [ -e "$marker" ] && ! flock -n -s "$marker" true; }
# a request that waits for a card for the given milliseconds, in the background
card_request() {
  as_user curl -s --max-time 120 --cacert "$dest/conf/ca.crt" --resolve "$host:$port:127.0.0.1" -w '\n%{http_code}' \
    -H "Origin: https://$1.example" -d "{\"params\":{\"cardWait\":$2}}" "$url/v1/keystores/list" >"$stage/$1.out" &
  harness_pids+=($!)
}

out=$(call -H "Origin: https://c0.example" -d '{"params":{"pid":true}}' "$url/v1/session/open")
[[ $(body "$out") == *'"result":"pid'* ]]; check "a session is opened" $? "$out"
old=$(live_pids Vaviravozor)
[ "$(wc -w <<<"$old")" = 1 ]; check "one request process runs ($old)" $?

card_request a 40000
shown=1
for _ in $(seq 100); do waits_for_card && { shown=0; break; }; sleep 0.1; done
check "site A's request waits for a card" $shown

as_user "$dest/ORVEXSignerHost" -s stop
for _ in $(seq 100); do [ -f "$dest/nginx.pid" ] || break; sleep 0.1; done
rm -rf "$dest"
as_user_clean "$stage/scripts/install-system.sh" --test-installation "$stage/build" >/dev/null
check "the system is installed anew" $?
start_output=$(as_user_clean "$dest/ORVEXSignerHost" 2>&1); check "its server starts" $? "$start_output"
port=$(sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$dest/conf/nginx.conf")
for _ in $(seq 50); do ss -ltnH "sport = :$port" | grep -q . && break; sleep 0.1; done
url="https://$host:$port"

# the new request process starts with the first request, and site B's request waits for a card in it
out=$(call -H "Origin: https://c0.example" -d '{"params":{"pid":true}}' "$url/v1/session/open")
new=$(grep -oE '"result":"pid[0-9]+"' <<<"$out" | grep -oE '[0-9]+')
[[ -n $new && $new != "$old" ]]; check "the new request process ($new) opens sessions" $? "$out"
card_request b 15000
shown=1
for _ in $(seq 100); do waits_for_card && { shown=0; break; }; sleep 0.1; done
check "site B's request waits for a card in the new request process" $shown
# the old request process ended with its server, whatever it waited for
for _ in $(seq 100); do alive "$old" || break; sleep 0.1; done
! alive "$old"; check "the old request process ended with its server" $?

# sessions opened meanwhile from many origins, a few at a time
sleep 1.5
: >"$stage/sessions"
for round in $(seq 6); do
  opens=()
  for o in $(seq 8); do
    call -H "Origin: https://o$((round * 8 + o)).example" -d '{"params":{"pid":true}}' "$url/v1/session/open" \
      >"$stage/session.$round.$o" &
    opens+=($!)
  done
  wait "${opens[@]}"
  cat "$stage"/session.$round.* >>"$stage/sessions"
done
opened=$(grep -cE '"result":"pid[0-9]+"' "$stage/sessions")
by_old=$(grep -cE "\"result\":\"pid$old\"" "$stage/sessions")
(( opened >= 40 )); check "sessions are opened beside site B's card wait ($opened of 48)" $?
[ "$by_old" = 0 ]; check "none by the old request process ($by_old)" $? "$(grep -m1 "pid$old" "$stage/sessions")"
exit $fail
