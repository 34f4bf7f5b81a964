#!/usr/bin/env bash
# The installation folder's start.sh, stop.sh and clearproxy.sh with the real local server, run as
# the unprivileged test user the way the control panel runs them (from any working folder).
# Usage: host_scripts_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no
. "$src/tests/e2e/harness.sh"

pidfile="$dest/nginx.pid"
config_port() { sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$dest/conf/nginx.conf"; }
wait_gone() { for _ in $(seq 200); do [ -e "$1" ] || return 0; sleep 0.05; done; return 1; }
wait_ended() { for _ in $(seq 200); do alive "$1" || return 0; sleep 0.05; done; return 1; }
# the first process of the table whose parent is $1 (the table lists by ascending id)
first_child() { ps -o pid= --ppid "$1" --sort=pid | head -n 1 | tr -d ' '; }
listens() {  # listens PID PORT: the process holds the listening socket of 127.0.0.1:PORT
  ss -Htlnp "( sport = :$2 )" | grep -F "127.0.0.1:$2 " | grep -q "pid=$1,"
}

for script in start.sh stop.sh clearproxy.sh; do
  [ -x "$dest/$script" ] && [ "$(stat -c %U "$dest/$script")" = "$user" ]
  check "$script is installed for the user" $?
done

# --- stop.sh ends the server the harness started
master=$(cat "$pidfile")
(cd / && as_user "$dest/stop.sh"); check "stop.sh exits 0" $?
wait_gone "$pidfile"; check "stop.sh removes the pid file" $?
wait_ended "$master"; check "the server's master ended" $?
(cd / && as_user "$dest/stop.sh"); check "stop.sh with no server exits 0" $?

# --- start.sh
(cd / && as_user "$dest/start.sh"); check "start.sh exits 0" $?
for _ in $(seq 200); do [ -s "$pidfile" ] && break; sleep 0.05; done
master=$(cat "$pidfile" 2>/dev/null)
[ -n "$master" ] && [ "$(cat "/proc/$master/comm" 2>/dev/null)" = ORVEXSignerHost ]
check "nginx.pid names an ORVEXSignerHost process" $? "(pid '$master')"
port=$(config_port) child=
for _ in $(seq 200); do
  child=$(first_child "$master")
  [ -n "$child" ] && listens "$child" "$port" && break
  sleep 0.05
done
[ -n "$child" ] && [ "$(cat "/proc/$child/comm" 2>/dev/null)" = ORVEXSignerHost ]
check "its first child is an ORVEXSignerHost process" $? "(child '$child')"
listens "$child" "$port"; check "the first child listens on the configured port $port" $? "$(ss -Htlnp)"
[ "$(stat -c %U "/proc/$master")" = "$user" ]; check "the server runs as the user" $?

# the launcher the front and the update use still works beside the scripts
as_user "$dest/ORVEXSignerHost" -s reload; check "-s reload beside the scripts" $?
[ "$(cat "$pidfile")" = "$master" ]; check "the reload keeps the master" $?

# --- a pid file that names another process of the user is left alone
(cd / && as_user "$dest/stop.sh"); wait_gone "$pidfile"
sleeper=$(as_user sh -c 'sleep 60 >/dev/null 2>&1 & echo $!')
harness_pids+=("$sleeper")
as_user sh -c "echo $sleeper > '$pidfile'"
(cd / && as_user "$dest/stop.sh"); check "stop.sh with a pid file naming sleep exits 0" $?
alive "$sleeper"; check "the sleep it names is not signalled" $?
[ -e "$pidfile" ]; check "and the pid file stays" $?

for text in "" "12ab" "$sleeper $sleeper" "-1" "1"; do
  as_user sh -c "printf '%s\n' '$text' > '$pidfile'"
  (cd / && as_user "$dest/stop.sh"); check "stop.sh with the pid file '$text' exits 0" $?
done
alive "$sleeper"; check "the sleep still runs" $?
alive 1; check "process 1 still runs" $?
rm -f "$pidfile"

# --- clearproxy.sh
(cd / && as_user "$dest/clearproxy.sh"); check "clearproxy.sh exits 0" $?

[ $fail = 0 ] && echo "host scripts test passed"
exit $fail
