#!/usr/bin/env bash
# A root installation and a user's installation side by side, each with its server, its request process
# and its control panel: whatever one does (a start while it runs, a reload, an update, a stop), the
# other's processes are the same before and after, and the other still answers.
# Runs in network, message-queue and mount namespaces of its own, as a test user of its own, with root's
# home a folder of the test's own: no other test's server, queue or file takes part.
# Usage: root_beside_user_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
user_suffix=r
. "$1/tests/e2e/own_namespaces.sh"
mount -t tmpfs -o mode=0700 root-home /root
src=$1 build=$2
. "$src/tests/e2e/harness.sh"
. "$src/tests/e2e/server_processes.sh"
fixtures="$src/base/system/tests/fixtures"
origin=(-H "Origin: https://bank.example")
. "$src/tests/e2e/update/update_support.sh"

# --- root's installation, from the same staging copy
root_dest="/root/Library/Application Support/ORVEX/ORVEX Darezu Host"
root_panel="/root/Applications/ORVEX Darezu.app/Contents/MacOS/QSHControlPanel"
root_cleanup() {
  [ -f "$root_dest/nginx.pid" ] && "$root_dest/ORVEXSignerHost" -s stop >/dev/null 2>&1
  local pid
  for pid in ${root_started:-}; do kill -KILL "$pid" 2>/dev/null; done
  # a panel stand-in that root's update started again
  pkill -KILL -u root -f "$root_panel" 2>/dev/null
}
trap 'root_cleanup; harness_cleanup' EXIT
env -i PATH="$user_path" HOME=/root "$stage/scripts/install-system.sh" --test-installation "$stage/build" >/dev/null
check "root's installation" $?
# root's panel: a stand-in that stays until it is ended, and whose "--quit" ends nothing of anyone else
cat >"$root_panel" <<'PANEL'
#!/bin/sh
[ "$1" = --quit ] && exit 0
trap 'exit 0' TERM
while :; do sleep 0.2; done
PANEL
root_out=$(env -i PATH="$user_path" HOME=/root "$root_dest/ORVEXSignerHost" 2>&1); check "root's server starts" $? "$root_out"

root_port() { sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$root_dest/conf/nginx.conf" | head -n 1; }
root_call() {  # as root, on root's server: the body, then the status on a line of its own
  curl -s --max-time 60 --cacert "$root_dest/conf/ca.crt" --resolve "$host:$(root_port):127.0.0.1" \
    -w '\n%{http_code}' "$@"
}
root_session_opens() {
  local out; out=$(root_call "${origin[@]}" -d '{"params":{}}' "https://$host:$(root_port)/v1/session/open")
  [[ $(status "$out") == 200 && $(body "$out") == *'"sessionId"'* ]]
}
# an installation's processes: the master its pid file names with its children, and the request process
# the mark in its queue folder names
processes_of() {  # processes_of DEST
  local m rp
  m=$(cat "$1/nginx.pid" 2>/dev/null)
  rp=$(cat "$1/tmp/.vaviravozor.lock" 2>/dev/null)
  { [ -n "$m" ] && { echo "$m"; ps -o pid= --ppid "$m" | tr -d ' '; }; [ -n "$rp" ] && alive "$rp" && echo "rp$rp"; } |
    sort | tr '\n' ' '
}
root_processes() { processes_of "$root_dest"; }
user_processes() { processes_of "$dest"; }
remember_root() { root_started="${root_started:-} $(root_processes | tr -d 'rp')"; }

until_true 20 session_opens; check "the user's server answers" $?
until_true 20 root_session_opens; check "root's server answers, on another port ($port / $(root_port))" $?
[[ $port != "$(root_port)" ]]; check "the two servers listen on two ports" $?
until_true 10 eval '[[ $(user_processes) == *rp* && $(root_processes) == *rp* ]]'
check "each has its request process" $? "(user: $(user_processes); root: $(root_processes))"
remember_root

# unchanged WHOSE BEFORE NOW ANSWERS: the other installation's processes are the same and it answers
unchanged() {
  [[ $2 == "$3" ]]; check "$1's processes are left alone" $? "(before: $2; now: $3)"
  until_true 20 "$4"; check "$1's server still answers" $?
}

# --- what root does leaves the user's installation alone
user_before=$(user_processes)
root_out=$(env -i PATH="$user_path" HOME=/root "$root_dest/ORVEXSignerHost" 2>&1)
[[ $root_out == *"already runs"* ]]; check "root's start while its server runs leaves it as it is" $? "$root_out"
unchanged "after root's second start, the user" "$user_before" "$(user_processes)" session_opens

root_master=$(cat "$root_dest/nginx.pid")
env -i PATH="$user_path" HOME=/root "$root_dest/ORVEXSignerHost" -s reload >/dev/null 2>&1
check "root's reload" $?
until_true 20 eval '[[ $(cat "$root_dest/nginx.pid") == "$root_master" ]] && root_session_opens'
check "root's server answers after its reload" $?
remember_root
unchanged "after root's reload, the user" "$user_before" "$(user_processes)" session_opens

out=$(root_call "${origin[@]}" -H 'Content-Type: application/json' --data-binary @"$good" \
  "https://$host:$(root_port)/v1/update"; printf '\ncurl=%s\n' $?)
succeeded "$out"; check "root's update answers 200" $? "$out"
until_true 30 eval 'm=$(cat "$root_dest/nginx.pid" 2>/dev/null); [[ -n $m && $m != "$root_master" ]] && ! alive "$root_master"'
check "root's update leaves a new master" $?
until_true 20 root_session_opens; check "root's server answers after its update" $?
[[ -f "$root_dest/share/update-marker.txt" && ! -f "$dest/share/update-marker.txt" ]]
check "root's update changed root's installation only" $?
remember_root
unchanged "after root's update, the user" "$user_before" "$(user_processes)" session_opens

# --- what the user does leaves root's installation alone
until_true 10 eval '[[ $(root_processes) == *rp* ]]'
root_before=$(root_processes)
user_master=$(master)
as_user_clean "$dest/ORVEXSignerHost" -s reload >/dev/null 2>&1; check "the user's reload" $?
until_true 20 eval '[[ $(master) == "$user_master" ]] && session_opens'; check "the user's server answers after its reload" $?
unchanged "after the user's reload, root" "$root_before" "$(root_processes)" root_session_opens

out=$(update "$good")
succeeded "$out"; check "the user's update answers 200" $? "$out"
until_true 30 eval '[[ -n $(master) && $(master) != "$user_master" ]] && ! alive "$user_master"'
check "the user's update leaves a new master" $?
until_true 20 session_opens; check "the user's server answers after its update" $?
unchanged "after the user's update, root" "$root_before" "$(root_processes)" root_session_opens

as_user_clean "$dest/ORVEXSignerHost" -s stop >/dev/null 2>&1; check "the user's stop" $?
until_true 20 eval '[[ -z $(server_pids) && -z $(live_pids Vaviravozor) ]]'
check "the user's server and request process end" $? "($(server_pids) / $(live_pids Vaviravozor))"
unchanged "after the user's stop, root" "$root_before" "$(root_processes)" root_session_opens

# --- root's stop ends root's processes only
root_all=$(root_processes | tr -d 'rp')
env -i PATH="$user_path" HOME=/root "$root_dest/ORVEXSignerHost" -s stop >/dev/null 2>&1; check "root's stop" $?
gone() { local pid; for pid in $root_all; do alive "$pid" && return 1; done; return 0; }
until_true 20 gone; check "root's server and request process end" $? "(left: $(for p in $root_all; do alive "$p" && echo "$p"; done))"

[ $fail = 0 ] && echo "root beside user test passed"
exit $fail
