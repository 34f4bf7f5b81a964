#!/usr/bin/env bash
# A master that dies (SIGKILL) on the installed system as the test user: its workers end with it, and no
# page is told meanwhile that another user started the server; the panel (its scripted build) reads the
# server stopped at its next tick and offers Run, whose start brings it back on the same port and reads
# "Running" as soon as it answers. Workers that cannot end (stopped ones) are ended by the launcher and by
# the panel's Run before they start the server again.
# Usage: orphaned_workers_test.sh SOURCE_DIR BUILD_DIR SCRIPTED_PANEL   (as root; 77 = skipped)
set -uo pipefail
src=$1 build=$2 scripted=$3
. "$src/tests/e2e/harness.sh"

work=$(mktemp -d); chmod 755 "$work"; chown "$user" "$work"
trap 'harness_cleanup; rm -rf "$work"' EXIT
panel="$app/Contents/MacOS/QSHControlPanel"
cp "$scripted" "$panel"; chown "$user" "$panel"
pidfile="$dest/nginx.pid"
until_true() {  # until_true SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done
}
ended() { ! alive "$1"; }
children() { ps -o pid= --ppid "$1" | tr -d ' '; }
listeners() { ss -Htlnp "( sport = :$port )" | grep -F "127.0.0.1:$port " | grep -o 'pid=[0-9]*' | cut -d= -f2; }
master_listens() {  # the pid file's master runs and one of its workers holds the port
  local m; m=$(cat "$pidfile" 2>/dev/null) && [ -n "$m" ] && alive "$m" && children "$m" | grep -qxF -f <(listeners)
}
all_ended() { local p; for p in "$@"; do alive "$p" && return 1; done; return 0; }
none_listens() { [ -z "$(listeners)" ]; }
answers() { [ "$(status "$(call "$url/" 2>/dev/null)")" = 200 ]; }
kill_master() {  # kill_master NAME [stopped]: the master killed, its workers' ids in workers
  master=$(cat "$pidfile"); workers=$(children "$master")
  [ "${2:-}" = stopped ] && kill -STOP $workers
  kill -KILL "$master"; until_true 10 ended "$master"
}
# Requests go on arriving from the user's browser until the file stop exists; every answer's error code
# goes to the file requests (a refused connection writes nothing).
pages() {
  rm -f "$work/stop" "$work/requests"
  (
    while [ ! -e "$work/stop" ]; do
      call -H 'Origin: https://bank.example' -d '{"params":{}}' "$url/v1/session/open" 2>/dev/null |
        sed '$d' | grep -o '"code":[0-9]*' >>"$work/requests"
      sleep 0.05
    done
  ) &
  pages_pid=$!
}
pages_end() {  # pages_end NAME
  touch "$work/stop"; wait "$pages_pid"
  ! grep -qx '"code":102' "$work/requests"
  check "$1: no page was told that another user started the server" $? "$(sort "$work/requests" | uniq -c)"
}
has() { grep -qE -- "$1" "$work/state" 2>/dev/null; }
go() { touch "$work/$1"; }

# --- the launcher, workers that end with their master
until_true 20 master_listens
pages
kill_master "launcher"
until_true 10 all_ended $workers; check "launcher: the killed master's workers end with it" $? "$workers"
until_true 10 none_listens; check "launcher: nothing listens on $port" $? "$(ss -Htlnp)"
pages_end "launcher"
(cd / && as_user_clean "$dest/ORVEXSignerHost"); check "launcher: it starts again" $?
until_true 20 master_listens; check "launcher: the new server listens on the same port $port" $? "$(ss -Htlnp)"

# --- the launcher, workers that cannot end (stopped) stay on the port
kill_master "launcher" stopped
listeners | grep -qxF -f <(echo "$workers"); check "launcher: the stopped workers hold $port" $?
(cd / && as_user_clean "$dest/ORVEXSignerHost"); check "launcher: it starts again" $?
all_ended $workers; check "launcher: the stopped workers are ended" $? "$workers"
until_true 20 master_listens; check "launcher: the new server listens on the same port $port" $? "$(ss -Htlnp)"

# --- the panel, while it runs (in the test user's language: both are looked for)
running_shown() { has "^widget 8 enabled=1 " && has "^widget 3 .*text=(Running|Запущен)\$" && has ":$port\$" &&
  ! has "^menu (Run|Запустить)\$"; }
stopped_shown() { has "^widget 7 enabled=1 " && has "^widget 8 enabled=0 " && has "^menu (Run|Запустить)\$"; }
printf '%s\n' tick "wait $work/f1" tick "wait $work/f2" "press 7" tick "wait $work/f3" tick "wait $work/f4" \
  "press 7" tick idle >"$work/script"
chmod 644 "$work/script"
(cd / && exec runuser -u "$user" -- env -i PATH="$user_path" ORVEX_PANEL_SCRIPT="$work/script" \
   ORVEX_PANEL_STATE="$work/state" "$panel") &
pid=$!
# the launcher's server reads as running from its first tick, whatever its age
until_true 40 has "^step 1\$"; running_shown; check "panel: the server runs" $? "$(cat "$work/state" 2>/dev/null)"
pages
kill_master "panel"
go f1
# the state the tick after the kill left (step 3), not the one before it
until_true 10 has "^step 3\$"; stopped_shown
check "panel: after the master's death the server reads stopped and Run is offered" $? "$(cat "$work/state")"
until_true 10 all_ended $workers; check "panel: the killed master's workers end with it" $?
go f2
# Run, and the tick right after it
until_true 20 has "^step 6\$"; running_shown
check "panel: Run brings the server back on $port and it reads running at once" $? "$(cat "$work/state")"
master_listens && answers; check "panel: the server answers" $? "$(ss -Htlnp)"
pages_end "panel"

# --- the panel, workers that cannot end (stopped) stay on the port
kill_master "panel" stopped
go f3
until_true 10 has "^step 8\$"; stopped_shown
check "panel: with stopped workers left, the server reads stopped and Run is offered" $? "$(cat "$work/state")"
go f4
until_true 20 has "^step 11\$"; running_shown; check "panel: Run ends them and starts the server" $? "$(cat "$work/state")"
all_ended $workers; check "panel: the stopped workers are ended" $?
master_listens && answers; check "panel: started again on the same port $port" $? "$(ss -Htlnp)"
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

[ $fail = 0 ] && echo "orphaned workers test passed"
exit $fail
