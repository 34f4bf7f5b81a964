#!/usr/bin/env bash
# A page's window that nobody answers holds the request process, which serves one request at a
# time. The local server must still answer at once: the browser check, and another page's session
# open, served beside the window instead of waiting minutes behind it; and the window must close when
# the browser that asked for it leaves. Runs with the front's stand-in core, whose request
# {"hold": true} opens such a window (a child named like the dialog host that waits to be ended).
# Usage: window_wait_test.sh SOURCE_DIR BUILD_DIR STAND_IN_CORE   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
ORVEX_E2E_CORE=$3
harness_panel=no
. "$src/tests/e2e/harness.sh"
# the start may have met a taken port before it chose another: later lines must be clean
started_lines=$(wc -l <"$dest/logs/error.log")

bank=(-H "Origin: https://bank.example")
other=(-H "Origin: https://other.example")
millis() { date +%s%3N; }
# the windows the request process shows: its children named like the dialog host
windows() {
  local parent; parent=$(live_pids Vaviravozor | head -n 1)
  [ -n "$parent" ] && ps -u "$user" -o pid=,ppid=,stat=,comm= |
    awk -v p="$parent" '$2 == p && $3 !~ /^Z/ && $4 == "ORVEXDialogHost" {print $1}'
}

# the browser whose request opens the window; it waits for the answer as a page does
as_user bash -c 'echo $$; exec curl -s --max-time 120 --cacert "$1" --resolve "$2" \
  -H "Origin: https://bank.example" -d "{\"params\":{\"hold\":true}}" -o /dev/null "$3"' \
  _ "$dest/conf/ca.crt" "$host:$port:127.0.0.1" "$url/v1/gui/select_folder" >"$stage/held.pid" &
harness_pids+=($!)
shown=1
for _ in $(seq 150); do [ -n "$(windows)" ] && { shown=0; break; }; sleep 0.1; done
check "the held request shows its window" $shown
held=$(cat "$stage/held.pid")

# one more page's request waits behind the window meanwhile
started=$(millis)
call "${other[@]}" -d '{"params":{}}' "$url/v1/session/open" >"$stage/behind.out" &
behind=$!
sleep 0.5

took=$(millis); out=$(call "$url/"); took=$(( $(millis) - took ))
[[ $(status "$out") == 200 && ( $(body "$out") == "The settings for this browser are correct" \
   || $(body "$out") == "Настройки для данного браузера выполнены корректно" ) ]]
check "the browser check answers while a window is open and a request waits behind it" $? "$out"
(( took < 10000 )); check "... at once (${took} ms)" $?

wait "$behind"
took=$(( $(millis) - started ))
out=$(cat "$stage/behind.out")
[[ $(status "$out") == 200 && $(body "$out") =~ \"result\":\"[0-9a-fA-F]{32}\" ]]
check "another page's session open is served beside the window" $? "$out"
(( took < 15000 )); check "... within seconds (${took} ms)" $?
[ -n "$(windows)" ]; check "... and the window stays for its own page" $?

# the page's browser leaves: its window closes, and the request process serves again
kill "$held" 2>/dev/null
closed=1
for _ in $(seq 150); do [ -z "$(windows)" ] && { closed=0; break; }; sleep 0.1; done
check "the window closes when the browser that asked for it is gone" $closed
out=$(call "${other[@]}" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 200 && $(body "$out") =~ \"result\":\"[0-9a-fA-F]{32}\" ]]
check "after it the other page opens its session" $? "$out"

if tail -n +"$((started_lines + 1))" "$dest/logs/error.log" | grep -E '\[(alert|emerg|crit)\]'; then fail=1; fi
[ $fail = 0 ] && echo "window wait test passed" || { echo "--- error.log"; cat "$dest/logs/error.log"; }
exit $fail
