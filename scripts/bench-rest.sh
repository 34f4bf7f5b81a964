#!/usr/bin/env bash
# Measures what the installed system costs at rest: the local server's master and workers, the request
# process and the control panel (its window shown on a desktop session of the test user), after one
# session open has started the request process and then nothing else happens. For each process: its
# wake-ups (voluntary and involuntary context switches of all its threads) and its processor time (user
# and system) over SECONDS, both also per minute.
# Not a test. Usage (as root, after a build): scripts/bench-rest.sh [BUILD_DIR] [SECONDS]
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
seconds=${2:-60}
. "$src/tests/e2e/desktop_session.sh"
. "$src/tests/e2e/harness.sh"

until_true() {  # until_true SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done
}
switches() {  # the context switches of every thread of a process
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {n += $2} END {print n + 0}'
}
ticks() { awk '{print $14 + $15}' /proc/"$1"/stat 2>/dev/null || echo 0; }  # user + system, clock ticks

panel_pid() { live_pids QSHControlPanel | head -n 1; }
(cd / && as_user_clean "${harness_session[@]}" "$app/Contents/MacOS/QSHControlPanel" >/dev/null 2>&1) &
harness_pids+=($!)
until_true 30 test -n "$(panel_pid)" || { echo "bench-rest: the panel did not start"; exit 1; }
call -H 'Origin: https://bank.example' -d '{"params":{}}' "$url/v1/session/open" >/dev/null
until_true 30 test -n "$(live_pids Vaviravozor)" || { echo "bench-rest: no request process"; exit 1; }
# what the start and the first request set going settles first
sleep 5

master=$(cat "$dest/nginx.pid")
declare -A proc_name
proc_name[$(live_pids Vaviravozor | head -n 1)]="request process"
proc_name[$(panel_pid)]="control panel"
proc_name[$master]="server master"
for worker in $(ps -o pid= --ppid "$master"); do proc_name[$worker]="server worker $worker"; done
declare -A switches_before ticks_before
panel=$(panel_pid)
threads() { for t in /proc/"$panel"/task/*; do echo "$(cat "$t/comm") $(awk '/^voluntary_ctxt/ {print $2}' "$t/status")"; done; }
threads >"$stage/threads.before"
for pid in "${!proc_name[@]}"; do switches_before[$pid]=$(switches "$pid"); ticks_before[$pid]=$(ticks "$pid"); done
sleep "$seconds"
hz=$(getconf CLK_TCK)
printf '| process | wake-ups in %s s | per minute | processor time in %s s | per minute |\n|---|---|---|---|---|\n' \
  "$seconds" "$seconds"
for pid in "${!proc_name[@]}"; do
  woken=$(( $(switches "$pid") - switches_before[$pid] ))
  used=$(( $(ticks "$pid") - ticks_before[$pid] ))
  awk -v n="${proc_name[$pid]}" -v w="$woken" -v t="$used" -v s="$seconds" -v hz="$hz" \
    'BEGIN {printf "| %s | %d | %.0f | %.2f s | %.2f s |\n", n, w, w * 60 / s, t / hz, t / hz * 60 / s}'
done | sort
echo "the panel's threads (voluntary switches before, after):"
paste "$stage/threads.before" <(threads)
