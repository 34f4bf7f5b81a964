#!/usr/bin/env bash
# An update whose new server generation never serves, on the real local server of the test user:
# - the new master killed on opening nginx.pid, the new master killed right after it wrote nginx.pid,
#   and a new executable that exits at start: the old generation answers every request throughout,
#   the update answers its caller with 207 and puts the files back, and the old master keeps the port
#   and its pid file, alone with its workers;
# - while the pid file is switched (the new master slow to write it) every request is answered, in
#   JSON while the pid file is away, never with the server's own error page;
# - a later update answers 200 and leaves one generation on a new master.
# Usage: failed_switch_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
. "$src/tests/e2e/harness.sh"
. "$src/tests/e2e/server_processes.sh"
fixtures="$src/base/system/tests/fixtures"
origin=(-H "Origin: https://bank.example")
snapshot() {  # every installed file but logs, queues and the server's run-time files
  (cd "$dest/.." && find . "$app" -type f ! -path '*/logs/*' ! -path '*/tmp/*' ! -path '*/temp/*' \
    ! -name 'nginx.pid*' -print0 | sort -z | xargs -0 sha1sum)
}
port_holders() { ss -Hltnp "sport = :$port" | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -nu | tr '\n' ' '; }

. "$src/tests/e2e/update/update_support.sh"
work=$stage/update; mkdir -p "$work/dying/bin"
# a server executable that passes the configuration test and exits at once when it is started
cat >"$work/dying/bin/ORVEXSignerHost" <<'SERVER'
#!/bin/sh
for argument in "$@"; do
  [ "$argument" != -t ] || { echo "nginx: configuration file test is successful"; exit 0; }
done
exit 1
SERVER
chmod 755 "$work/dying/bin/ORVEXSignerHost"
(cd "$work/dying" && zip -qr ../dying.zip bin)
dying=$(sign "$work/dying.zip")

until_true 20 session_opens; check "a session opens" $?
until_true 20 one_generation; check "one generation at the start" $? "($(server_pids) / $(generation))"

# Session opens one after another until told to stop; each answer that is not the service's own JSON
# answer is written out: no answer, the server's own page, a status other than 200, or the refusal of
# another user's browser. (A session open that the update's end of the request process cuts off is
# answered with the service's error, and the worker that ran a good update answers 102 until it ends;
# the restarting service's error, 208, is counted.)
requests() {
  local out n=0 restarting=0
  while [ ! -e "$stage/stop-requests" ]; do
    out=$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open"); n=$((n + 1))
    if [[ $(status "$out") == 200 && $(body "$out") == '{'*'"code":208'* ]]; then
      restarting=$((restarting + 1))
    elif [[ $(status "$out") == 102 ]]; then
      : # the old generation's worker that ran a good update, until it ends
    elif ! [[ $(status "$out") == 200 && $(body "$out") == '{'* && $(body "$out") != *'"code":102'* ]]; then
      echo "request $n: $(tr '\n' ' ' <<<"$out" | head -c 300)"
    fi
  done
  echo "answered $n"
  echo "restarting $restarting"
}
start_requests() { rm -f "$stage/stop-requests"; requests >"$stage/answers" & requester=$!; }
stop_requests() { touch "$stage/stop-requests"; wait "$requester"; }
bad_answers() { grep -Ev '^(answered|restarting) ' "$stage/answers"; }
restarting() { sed -n 's/^restarting //p' "$stage/answers"; }
answered() { sed -n 's/^answered //p' "$stage/answers"; }

# trace OPTIONS...: strace follows the old master and the new executable it starts, on their calls
# that use nginx.pid
trace() {
  strace -qq -f -o /dev/null -p "$(master)" -P "$dest/nginx.pid" "$@" &
  tracer=$!; harness_pids+=("$tracer")
  until_true 10 eval '[[ $(awk "/^TracerPid/ {print \$2}" "/proc/$(master)/status") != 0 ]]'
}
untrace() { kill "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null; }

# failed_switch NAME: an update that is under way in the background is to fail; the checks follow
failed_switch() {
  local name=$1 out count
  wait "$updater"; out=$(cat "$stage/update.out")
  untrace
  stop_requests
  [[ $out == *curl=0* && $(sed -n '$=' <<<"$out") == 3 && $(sed -n 2p <<<"$out") == 200 && $out == *'"code":207'* ]]
  check "$name: the update answers its caller with 207" $? "$out"
  count=$(answered)
  [[ -z $(bad_answers) && $count -gt 0 ]]
  check "$name: every request is answered by the old generation throughout ($count)" $? "$(bad_answers | head -n 5)"
  [[ $(master) == "$old_master" ]] && alive "$old_master" && [[ ! -e "$dest/nginx.pid.oldbin" ]]
  check "$name: the old master serves on with its pid file" $? "(was $old_master, now '$(master)')"
  until_true 10 one_generation; check "$name: one generation, the old one" $? "($(server_pids) / $(generation))"
  [[ $(port_holders) == "$(generation)" ]]; check "$name: only the old generation holds the port" $? \
    "(holders $(port_holders); generation $(generation))"
  [[ $(snapshot) == "$before" ]]; check "$name: the installed files are as they were" $? \
    "$(diff <(echo "$before") <(snapshot))"
  session_opens; check "$name: a session opens at once" $?
}
begin_update() {  # begin_update BODY
  old_master=$(master) before=$(snapshot)
  start_requests
  update "$1" >"$stage/update.out" 2>&1 &
  updater=$!
}

# --- an update whose new master is slow to write its pid file: answered in JSON meanwhile
old_master=$(master)
trace -e trace=openat -e inject=openat:delay_enter=3000000
start_requests
out=$(update "$good")
untrace
stop_requests
[[ $out == *curl=0* && $(sed -n 2p <<<"$out") == 200 && $out == *'"result":null'* && $out != *'"error"'* ]]
check "an update with a slow switch answers its caller with 200" $? "$out"
count="$(restarting) of $(answered)"
[[ -z $(bad_answers) && $(restarting) -gt 0 ]]
check "every request during the switch is answered, in JSON while the pid file is switched ($count)" $? \
  "$(bad_answers | head -n 5)"
until_true 30 eval '[[ -n $(master) && $(master) != "$old_master" ]] && ! alive "$old_master" && one_generation'
check "and leaves one generation on a new master" $? "(was $old_master, now '$(master)'; $(server_pids) / $(generation))"
until_true 20 session_opens; check "the new server answers" $?

# --- the new master killed as it opens nginx.pid, before it writes it
trace -e trace=openat -e inject=openat:signal=KILL
begin_update "$good"
failed_switch "killed on opening nginx.pid"

# --- the new master killed right after it wrote nginx.pid (it waits a second before closing it)
trace -e trace=close -e inject=close:delay_enter=1000000
begin_update "$good"
# the pid file is read once a look, and the master it named is the one killed
until_true 30 eval 'new_master=$(master); [[ -n $new_master && $new_master != "$old_master" ]]'
check "the new master wrote nginx.pid" $? "(old $old_master, now '$(master)')"
kill -KILL "$new_master"
failed_switch "killed after writing nginx.pid"

# --- a new executable that exits at start
begin_update "$dying"
failed_switch "an executable that exits at start"

# --- a later update goes through
old_master=$(master)
out=$(update "$good")
[[ $out == *curl=0* && $(sed -n 2p <<<"$out") == 200 && $out == *'"result":null'* && $out != *'"error"'* ]]
check "a later update answers its caller with 200" $? "$out"
until_true 30 eval '[[ -n $(master) && $(master) != "$old_master" ]] && ! alive "$old_master" && one_generation'
check "and leaves one generation on a new master" $? "(was $old_master, now '$(master)'; $(server_pids) / $(generation))"
[[ -f "$dest/share/update-marker.txt" ]]; check "the update's files are installed" $?
until_true 20 session_opens; check "the new server answers" $?

[ $fail = 0 ] && echo "failed switch test passed" || { echo "--- error.log"; tail -n 40 "$dest/logs/error.log"; }
exit $fail
