#!/usr/bin/env bash
# One server serving, whatever is asked of it, on the real local server of the test user:
# - a signed update whose configuration the server refuses is rolled back before the server is
#   signalled: the caller is told why, the old master serves on with its pid file and its workers
#   alone, and requests are answered at once;
# - a good update answers its caller (HTTP 200) before the old generation goes;
# - a start while the server runs leaves it alone and says so (no second server on the next port);
# - "-s stop" stops every server process of the installation, also a master whose pid file is gone
#   and workers whose master was killed, and never another user's server on the next port.
# Usage: server_refusal_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
. "$src/tests/e2e/harness.sh"
fixtures="$src/base/system/tests/fixtures"
origin=(-H "Origin: https://bank.example")

server_pids() { live_pids ORVEXSignerHost | sort -n | tr '\n' ' '; }
master() { cat "$dest/nginx.pid" 2>/dev/null; }
generation() {  # the master and its children, as server_pids prints them
  local m; m=$(master)
  { echo "$m"; ps -o pid= --ppid "$m" | tr -d ' '; } | sort -n | tr '\n' ' '
}
until_true() {  # until_true SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done
}
snapshot() {
  (cd "$dest/.." && find . "$app" -type f ! -path '*/logs/*' ! -path '*/tmp/*' ! -path '*/temp/*' \
    ! -name 'nginx.pid*' -print0 | sort -z | xargs -0 sha1sum)
}
session_opens() {
  local out; out=$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
  [[ $(status "$out") == 200 && $(body "$out") == *'"sessionId"'* ]]
}
listening_ports() { ss -Hltnp | grep '"ORVEXSignerHost"' | awk '{print $4}' | sed 's/.*://' | sort -u | tr '\n' ' '; }

. "$src/tests/e2e/update/update_support.sh"
work=$stage/update; mkdir -p "$work/refused/conf" "$work/refused/share" "$work/good/conf" "$work/good/share"
# a configuration that differs from the shipped one in more than its port and log level
{ cat "$src/vaviravozor/nginx/conf/nginx.conf"; echo "# changed"; } >"$work/refused/conf/nginx.conf"
echo "installed by the refused update" >"$work/refused/share/update-marker.txt"
(cd "$work/refused" && zip -qr ../refused.zip conf share)
cp "$src/vaviravozor/nginx/conf/nginx.conf" "$work/good/conf/nginx.conf"
echo "installed by the update" >"$work/good/share/update-marker.txt"
(cd "$work/good" && zip -qr ../good.zip conf share)
update() {  # the caller's view: curl's own status, the body and the HTTP status
  curl_as "$user" "${origin[@]}" -H 'Content-Type: application/json' --data-binary @"$1" "$url/v1/update"
  printf '\ncurl=%s\n' $?
}

until_true 20 session_opens; check "a session opens" $?
until_true 20 eval '[[ $(server_pids) == "$(generation)" ]]'
first_master=$(master) first_generation=$(generation) before=$(snapshot)

# --- an update whose configuration the server refuses
out=$(update "$(sign "$work/refused.zip")")
[[ $out == *curl=0* && $out == *'"code":207'* && $out == *'hash check failed'* ]]
check "the caller is told that the server refused the update's configuration" $? "$out"
[[ $(master) == "$first_master" ]] && alive "$first_master"
check "the old master serves on and nginx.pid names it" $? "(was $first_master, now '$(master)')"
[[ ! -e "$dest/nginx.pid.oldbin" ]]; check "no nginx.pid.oldbin is left" $?
[[ $(snapshot) == "$before" ]]; check "the installed files are as they were" $? "$(diff <(echo "$before") <(snapshot))"
session_opens; check "a session opens at once" $?
sleep 1  # what a stray start would take to come up
[[ $(server_pids) == "$first_generation" ]]; check "one set of server processes: the old master and its workers" $? \
  "(now $(server_pids), was $first_generation)"
[[ $(listening_ports) == "$port " ]]; check "listening on $port only" $? "$(listening_ports)"
for _ in 1 2 3 4 5; do session_opens || break; sleep 0.5; done
check "sessions open while it serves on" $?

# --- a second start
started=$(as_user_clean "$dest/ORVEXSignerHost" 2>&1); code=$?
[[ $code == 0 && $started == *"already runs"* ]]; check "a start while it runs says so" $? "($code) $started"
[[ $(master) == "$first_master" && $(server_pids) == "$first_generation" ]]
check "and leaves the server alone" $? "(master $(master), processes $(server_pids))"
[[ $(listening_ports) == "$port " ]]; check "no second server on another port" $? "$(listening_ports)"

# --- a good update answers its caller
out=$(update "$(sign "$work/good.zip")")
[[ $out == *curl=0* && $(sed -n '$=' <<<"$out") == 3 && $(sed -n 2p <<<"$out") == 200 && $out == *'"result":null'* &&
   $out != *'"error"'* ]]
check "a good update answers its caller with 200" $? "$out"
until_true 30 eval '[[ -n $(master) && $(master) != "$first_master" ]] && ! alive "$first_master"'
check "a new master took over and the old one is gone" $? "(old $first_master, now '$(master)')"
until_true 20 eval '[[ $(server_pids) == "$(generation)" ]]'
check "one set of server processes after the update" $? "($(server_pids) / $(generation))"
until_true 20 session_opens; check "the new server answers" $?

# --- "-s stop" with a master whose pid file is gone, and another user's server on the next port
other=$((port + 1))
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1); print("held", flush=True); time.sleep(600)' "$other" \
  >"$stage/held.out" 2>&1 &
holder=$!; harness_pids+=("$holder")
until_true 5 grep -q held "$stage/held.out"
as_user rm -f "$dest/nginx.pid"
as_user "$dest/ORVEXSignerHost" -s stop; code=$?
[[ $code == 0 && -z $(server_pids) ]]; check "-s stop ends a server whose pid file is gone" $? "($code) $(server_pids)"
alive "$holder"; check "and leaves another user's listener on $other" $?

# --- workers whose master was killed
as_user_clean "$dest/ORVEXSignerHost" >/dev/null 2>&1
until_true 20 eval '[[ -n $(master) && $(server_pids) == "$(generation)" && $(listening_ports) == "$port " ]]'
kill -KILL "$(master)"
# the workers end with their master and let go of the port; a stop after it finds nothing to end
until_true 10 eval '[[ -z $(server_pids) && -z $(listening_ports) ]]'
check "workers whose master was killed end with it" $? "$(server_pids) $(listening_ports)"
as_user "$dest/ORVEXSignerHost" -s stop >/dev/null 2>&1
[[ -z $(server_pids) && -z $(listening_ports) ]]
check "and -s stop leaves no server process" $? "$(server_pids) $(listening_ports)"

[ $fail = 0 ] && echo "server refusal test passed" || { echo "--- error.log"; tail -n 40 "$dest/logs/error.log"; }
exit $fail
