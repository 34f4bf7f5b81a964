#!/usr/bin/env bash
# The panel's start and stop take turns with the launcher's, on the installed system as the test user:
# the panel's supervisor (its probe, which starts the server as the panel does) started while the
# launcher's start is under way, or at the same moment as the launcher, leaves one server, listening, as
# soon as both have returned; so do two supervisors at once, and a stop of each at once leaves none.
# Usage: start_race_test.sh SOURCE_DIR BUILD_DIR PROBE [ROUNDS]   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2 probe=$3 rounds=${4:-4}
harness_panel=no
. "$src/tests/e2e/harness.sh"

work=$(mktemp -d); chmod 755 "$work"
trap 'harness_cleanup; rm -rf "$work"' EXIT
pidfile="$dest/nginx.pid"
launcher="$dest/ORVEXSignerHost"
children() { ps -o pid= --ppid "$1" | tr -d ' '; }
listeners() { ss -Htlnp "( sport = :$port )" | grep -F "127.0.0.1:$port " | grep -o 'pid=[0-9]*' | cut -d= -f2; }
# the server processes of the test user's installation: what runs its executable
servers() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$dest/bin/ORVEXSignerHost" ] && echo "${proc#/proc/}"
  done | sort -n
}
# one server: the pid file's master runs, a worker of it holds the port and every server process of the
# installation is that master or one of its workers
one_server() {
  local m others
  m=$(cat "$pidfile" 2>/dev/null) && [ -n "$m" ] && alive "$m" || return 1
  children "$m" | grep -qxF -f <(listeners) || return 1
  others=$(servers | grep -vxF -f <( (echo "$m"; children "$m") ))
  [ -z "$others" ]
}
none_left() { [ -z "$(servers)" ] && [ -z "$(live_pids ORVEXSignerHost)" ]; }
until_true() {  # until_true TENTHS COMMAND...: tries every tenth of a second, counting tries
  local tries=$1; shift
  until "$@"; do [ "$tries" -gt 0 ] || return 1; tries=$((tries - 1)); sleep 0.1; done
}
# Runs the programs named (probe, probe-stop: the panel's start, and its stop after it; launcher,
# launcher-stop) as the test user, all released at the same moment; their exit statuses in "statuses".
at_once() {
  local go="$work/go-$RANDOM" pids=() kind
  for kind in "$@"; do
    case $kind in
    probe) set -- "$probe" ;;
    probe-stop) set -- "$probe" stop ;;
    launcher) set -- "$launcher" ;;
    launcher-stop) set -- "$launcher" -s stop ;;
    esac
    (cd / && exec runuser -u "$user" -- sh -c 'go=$1; shift; while [ ! -e "$go" ]; do sleep 0.002; done; exec "$@"' \
       sh "$go" "$@" >>"$work/output" 2>&1) &
    pids+=($!)
  done
  sleep 0.3
  touch "$go"
  statuses=()
  for pid in "${pids[@]}"; do wait "$pid"; statuses+=($?); done
  rm -f "$go"
}
stop_all() {
  as_user "$launcher" -s stop >/dev/null 2>&1
  until_true 100 none_left
}

# The launcher's start under way, its server process not yet past opening its log (a pipe that nobody
# reads holds it there) and so without pid file: the panel's start meanwhile waits for the launcher's turn,
# and then finds the server running, never taking it for a stray to kill.
stop_all
log="$dest/logs/error.log"
as_user sh -c "rm -f '$log' && mkfifo '$log'"
: >"$work/output"
(cd / && exec runuser -u "$user" -- "$launcher" >>"$work/output" 2>&1) &
launcher_pid=$!
starting() { servers | grep -q . && [ ! -e "$pidfile" ]; }
until_true 300 starting; check "the launcher's server is starting" $? "$(servers | tr '\n' ' ')"
(cd / && exec runuser -u "$user" -- "$probe" >>"$work/output" 2>&1) &
probe_pid=$!
# the panel's start of old ended here at once, the starting server killed
ended() { ! kill -0 "$1" 2>/dev/null; }
until_true 30 ended "$probe_pid"
as_user sh -c "cat '$log' >/dev/null" &
reader=$!
wait "$launcher_pid"; launcher_status=$?
wait "$probe_pid"; probe_status=$?
[ "$launcher_status $probe_status" = "0 0" ]; check "the launcher's start and the panel's meanwhile both succeed" $? \
  "($launcher_status $probe_status) $(cat "$work/output")"
until_true 10 one_server; check "one server listens on $port" $? "$(servers | tr '\n' ' ')"
stop_all
kill "$reader" 2>/dev/null; wait "$reader" 2>/dev/null
as_user sh -c "rm -f '$log' && : >'$log'"

for round in $(seq "$rounds"); do
  stop_all; check "round $round: no server before" $? "$(servers)"
  : >"$work/output"
  at_once probe launcher
  [ "${statuses[*]}" = "0 0" ]; check "round $round: the panel's start and the launcher's both succeed" $? \
    "(${statuses[*]}) $(cat "$work/output")"
  # nginx's master writes its pid file just after the launcher has returned
  until_true 10 one_server; check "round $round: one server listens on $port at once" $? \
    "pid file '$(cat "$pidfile" 2>/dev/null)', servers: $(servers | tr '\n' ' ') listeners: $(listeners | tr '\n' ' ')"
done

# two panels' starts at once
stop_all
at_once probe probe
[ "${statuses[*]}" = "0 0" ]; check "two panels' starts at once both succeed" $? "(${statuses[*]}) $(cat "$work/output")"
until_true 10 one_server; check "two panels' starts at once leave one server" $? "$(servers | tr '\n' ' ')"

# the panel's stop and the launcher's at once: none is left, and neither fails
at_once probe-stop launcher-stop
[ "${statuses[*]}" = "0 0" ]; check "the panel's stop and the launcher's at once both succeed" $? \
  "(${statuses[*]}) $(cat "$work/output")"
until_true 10 none_left; check "and no server is left" $? "$(servers | tr '\n' ' ')"

[ $fail = 0 ] && echo "start race test passed"
exit $fail
