#!/usr/bin/env bash
# An update whose old master is killed while the new one starts, on the real local server of the test
# user: the old master is killed once the new master has written nginx.pid and before its workers
# start (the new master waits as it closes the pid file, until the old master is killed). The old workers, the one
# that runs the update among them, have lost their master as the new workers start, and have not
# yet begun to quit:
# - the update still answers its caller: 200, the new installation serving;
# - a later request is served and one generation is left, the new one, which alone holds the port;
# - a later update answers 200 and leaves one generation on a new master.
# Usage: master_killed_update_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
. "$src/tests/e2e/harness.sh"
. "$src/tests/e2e/server_processes.sh"
fixtures="$src/base/system/tests/fixtures"
origin=(-H "Origin: https://bank.example")
port_holders() { ss -Hltnp "sport = :$port" | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -nu | tr '\n' ' '; }

. "$src/tests/e2e/update/update_support.sh"

until_true 20 session_opens; check "a session opens" $?
until_true 20 one_generation; check "one generation at the start" $? "($(server_pids) / $(generation))"

# strace follows the old master and the new executable it starts, on their calls that use nginx.pid:
# the new master's close of the pid file it wrote waits (six seconds at most), before it starts its workers
old_master=$(master)
strace -qq -f -o /dev/null -p "$old_master" -P "$dest/nginx.pid" -e trace=close \
  -e inject=close:delay_enter=6000000 &
tracer=$!; harness_pids+=("$tracer")
until_true 10 eval '[[ $(awk "/^TracerPid/ {print \$2}" "/proc/$old_master/status") != 0 ]]'
check "the old master is traced" $?
update "$good" >"$stage/update.out" 2>&1 &
updater=$!
until_true 30 eval 'new_master=$(master); [[ -n $new_master && $new_master != "$old_master" ]]'
check "the new master wrote nginx.pid" $? "(old $old_master, now '$(master)')"
# the old workers, the update's among them, handle their master's end late: each return of their
# main threads from the wait for events is held back three seconds, so that the new workers start
# while the old ones still serve
old_workers=$(ps -o pid=,args= --ppid "$old_master" | awk '/worker process$/ {print $1}' | xargs)
tracer_args=(); for pid in $old_workers; do tracer_args+=(-p "$pid"); done
strace -qq -o /dev/null "${tracer_args[@]}" -e trace=epoll_wait,epoll_pwait \
  -e inject=epoll_wait,epoll_pwait:delay_exit=3000000 &
workers_tracer=$!; harness_pids+=("$workers_tracer")
traced() { local pid; for pid in $old_workers; do [[ $(awk '/^TracerPid/ {print $2}' "/proc/$pid/status") != 0 ]] || return 1; done; }
until_true 10 traced; check "the old workers are traced ($old_workers)" $?
[[ -z $(ps -o pid= --ppid "$new_master") ]]; check "the new master has no worker yet" $?
kill -KILL "$old_master"
# the new master goes on at once, untraced, and starts its workers
kill "$tracer"; wait "$tracer" 2>/dev/null

# the update's worker answers its caller (a minute at most: the update's own steps have their limits)
for _ in $(seq 600); do kill -0 "$updater" 2>/dev/null || break; sleep 0.1; done
kill "$updater" 2>/dev/null
wait "$updater"; out=$(cat "$stage/update.out")
kill "$workers_tracer" 2>/dev/null; wait "$workers_tracer" 2>/dev/null
succeeded "$out"; check "the update answers its caller: the new installation serves" $? "$out"
until_true 20 session_opens; check "a later request is served" $?
until_true 30 eval '[[ $(master) == "$new_master" ]] && one_generation'
check "one generation is left, the new one" $? "(master '$(master)', new $new_master; $(server_pids) / $(generation))"
[[ $(port_holders) == "$(generation)" ]]; check "only the new generation holds the port" $? \
  "(holders $(port_holders); generation $(generation))"
[[ -f "$dest/share/update-marker.txt" ]]; check "the update's files are installed" $?

# --- a later update goes through
out=$(update "$good")
succeeded "$out"; check "a later update answers its caller with 200" $? "$out"
until_true 30 eval '[[ -n $(master) && $(master) != "$new_master" ]] && ! alive "$new_master" && one_generation'
check "and leaves one generation on a new master" $? "(was $new_master, now '$(master)'; $(server_pids) / $(generation))"
until_true 20 session_opens; check "the new server answers" $?

[ $fail = 0 ] && echo "master killed update test passed" || { echo "--- error.log"; tail -n 40 "$dest/logs/error.log"; }
exit $fail
