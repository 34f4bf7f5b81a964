#!/usr/bin/env bash
# Workers whose master was killed, on the installed system as the test user: the launcher and the panel
# (its scripted build) stop them before starting again, so the server comes back on the same port, and
# the panel shows the server running while they serve and stops them.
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
kill_master() {  # leaves the workers serving; their ids in workers
  master=$(cat "$pidfile"); workers=$(children "$master")
  kill -KILL "$master"; until_true 10 ended "$master"
  [ -n "$workers" ] && listeners | grep -qxF -f <(echo "$workers")
  check "$1: the killed master's workers still serve on $port" $?
}
has() { grep -qE -- "$1" "$work/state" 2>/dev/null; }
go() { touch "$work/$1"; }

# --- the launcher
until_true 20 master_listens
kill_master "launcher"
(cd / && as_user_clean "$dest/ORVEXSignerHost"); check "launcher: it starts again" $?
all_ended $workers; check "launcher: the orphaned workers are stopped" $? "$workers"
until_true 20 master_listens; check "launcher: the new server listens on the same port $port" $? "$(ss -Htlnp)"

# --- the panel, while it runs
# the panel's status counts the server's age in whole seconds: a server younger than one reads as
# stopped, so the panel's first tick waits until the server the launcher just started is older
server_aged() { local m; m=$(cat "$pidfile" 2>/dev/null) && [ -n "$m" ] && [ "$(ps -o etimes= -p "$m" | tr -d ' ')" -ge 2 ]; }
until_true 20 server_aged
printf '%s\n' tick "wait $work/f1" tick "wait $work/f2" "press 8" tick "wait $work/f3" "press 7" tick idle >"$work/script"
chmod 644 "$work/script"
(cd / && exec runuser -u "$user" -- env -i PATH="$user_path" ORVEX_PANEL_SCRIPT="$work/script" \
   ORVEX_PANEL_STATE="$work/state" "$panel") &
pid=$!
until_true 40 has "^widget 8 enabled=1 "; check "panel: the server runs" $? "$(cat "$work/state" 2>/dev/null)"
kill_master "panel"
go f1
# the state the tick after the kill left (step 3), not the one before it, which shows the same
until_true 10 has "^step 3\$" && has "^widget 8 enabled=1 " && has ":$port\$"
check "panel: while they serve, the server shows as running on $port" $? "$(cat "$work/state")"
go f2
until_true 20 has "^widget 7 enabled=1 "; check "panel: its stop leaves it stopped" $? "$(cat "$work/state")"
all_ended $workers; check "panel: the orphaned workers are stopped" $?
[ -z "$(listeners)" ]; check "panel: nothing listens on $port" $?
go f3
until_true 40 master_listens; check "panel: started again on the same port $port" $? "$(ss -Htlnp)"
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

[ $fail = 0 ] && echo "orphaned workers test passed"
exit $fail
