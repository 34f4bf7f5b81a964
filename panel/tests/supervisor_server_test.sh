#!/usr/bin/env bash
# The supervisor with the real local server of a test installation, as the unprivileged test user.
# Usage: supervisor_server_test.sh SOURCE_DIR BUILD_DIR PROBE   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2 probe=$3
harness_panel=no
. "$src/tests/e2e/harness.sh"

pidfile="$dest/nginx.pid"
conf="$dest/conf/nginx.conf"
config_port=$port
probe_as_user() { (cd / && as_user "$probe" "$@"); }
wait_gone() { for _ in $(seq 200); do [ -e "$1" ] || return 0; sleep 0.05; done; return 1; }
wait_ended() { for _ in $(seq 200); do alive "$1" || return 0; sleep 0.05; done; return 1; }
# info after the server has run for a whole second (a younger one reads as not running)
info_line() { sleep 1.2; probe_as_user info; }

# --- construction starts a stopped server
(cd / && as_user "$dest/stop.sh"); wait_gone "$pidfile"
out=$(probe_as_user info)
master=$(cat "$pidfile" 2>/dev/null)
[ -n "$master" ] && [ "$(cat "/proc/$master/comm" 2>/dev/null)" = ORVEXSignerHost ]
check "construction starts the server" $? "(pid '$master')"
out=$(info_line)
[[ $out =~ ^running=1\ port=$config_port\ address=127\.0\.0\.1\ uptime=00d\.\ :\ 00h\.\ :\ 00m\.\ :\ [0-9]{2}s\.$ ]]
check "info: running, the configuration's port, 127.0.0.1, uptime" $? "$out"
out=$(call -H "Origin: https://bank.example" -H 'Content-Type: application/json' -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 200 && $(body "$out") == *'"sessionId"'* ]]; check "curl --resolve opens a session" $? "$out"

# --- port auto-selection off: stored, told, and the next start keeps the port
out=$(probe_as_user noauto get qs_port_autoselect 2>&1)
[[ $out == *"You have disabled automatic port selection"* && $out == *$'\nfalse' ]]
check "auto-selection off is stored and shown" $? "$out"
(cd / && as_user "$dest/stop.sh"); wait_gone "$pidfile"
out=$(probe_as_user; info_line)
[[ $out == "running=1 port=$config_port "* ]]; check "the next start keeps the port" $? "$out"
grep -q "listen 127.0.0.1:$config_port" "$conf"; check "and the configuration keeps it" $?

# --- saved passwords: queued for the pages' side, emptied after a page's command
out=$(probe_as_user passwords get qs_commands 2>&1)
[[ $out == "[17]" ]]; check "saved passwords leave qs_commands [17]" $? "$out"
out=$(call -H "Origin: https://bank.example" -H 'Content-Type: application/json' -d '{"params":{}}' "$url/v1/session/open")
session=$(body "$out" | sed -n 's/.*"sessionId":"\([0-9a-fA-F]*\)".*/\1/p')
out=$(probe_as_user get qs_commands 2>&1)
[[ $out == "[17]" ]]; check "opening a page's session leaves the queue" $? "$out"
out=$(call -H "Origin: https://bank.example" -d "{\"params\":{},\"sessionId\":\"$session\"}" "$url/v1/key/info")
[[ $(status "$out") == 200 ]]; check "the page's command answers" $? "$out"
out=$(probe_as_user get qs_commands 2>&1)
[[ $out == "[]" || $out == "none" ]]; check "emptied after a page's command" $? "$out"

# --- no panel action drops another's queued command, in either order, and asked twice runs once
out=$(probe_as_user lift passwords get qs_commands 2>&1)
[[ $out == '["liftWindowHolds",17]' ]]; check "deleting saved PINs keeps the queued lift" $? "$out"
out=$(probe_as_user passwords lift get qs_commands 2>&1)
[[ $out == '["liftWindowHolds",17]' ]]; check "each command waits once, however often it was asked for" $? "$out"
out=$(call -H "Origin: https://bank.example" -d "{\"params\":{},\"sessionId\":\"$session\"}" "$url/v1/key/info")
out=$(probe_as_user get qs_commands 2>&1)
[[ $out == "[]" ]]; check "the page's command takes both" $? "$out"
out=$(probe_as_user passwords lift get qs_commands 2>&1)
[[ $out == '[17,"liftWindowHolds"]' ]]; check "the lift after deleting saved PINs keeps the queued deletion" $? "$out"
out=$(call -H "Origin: https://bank.example" -d "{\"params\":{},\"sessionId\":\"$session\"}" "$url/v1/key/info")
master=$(cat "$pidfile")

# --- a new log level changes one word and restarts under a new master
saved=$(mktemp)
cp "$conf" "$saved"
probe_as_user level 2 >/dev/null; check "the log-level command runs" $?
diff <(sed 's/^\(error_log [^ ]*\) error;/\1 debug;/' "$saved") "$conf" >/dev/null
check "only the level word changed" $? "$(diff "$saved" "$conf")"
[ "$(diff "$saved" "$conf" | grep -c '^[<>]')" = 2 ]; check "one line differs" $?
new_master=$(cat "$pidfile" 2>/dev/null)
[ -n "$new_master" ] && [ "$new_master" != "$master" ] && alive "$new_master"; check "a new master pid" $? "($master -> $new_master)"
out=$(call -H "Origin: https://bank.example" -H 'Content-Type: application/json' -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 200 ]]; check "the restarted server answers" $? "$out"

# --- the held level touches neither file nor server
before=$(stat -c %Y.%y "$conf")
probe_as_user level 2 >/dev/null
[ "$(stat -c %Y.%y "$conf")" = "$before" ] && [ "$(cat "$pidfile")" = "$new_master" ]
check "the held level touches neither file nor server" $?

# --- stop within 5 s, and a new level leaves it stopped
start=$(date +%s%N)
probe_as_user stop >/dev/null
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
wait_ended "$new_master"; check "serverStop ends the server" $?
[ "$elapsed" -lt 5000 ]; check "within 5 s (construction included)" $? "(${elapsed} ms)"
# the probe's own construction starts it again before stopping: stop it by script to test the level
(cd / && as_user "$dest/stop.sh"); wait_gone "$pidfile"
probe_as_user stop level 1 >/dev/null
grep -q '^error_log [^ ]* info;' "$conf"; check "the new level is written" $?
[ ! -e "$pidfile" ] || ! alive "$(cat "$pidfile")"; check "and the server stays stopped" $?
rm -f "$saved"

[ $fail = 0 ] && echo "supervisor server test passed"
exit $fail
