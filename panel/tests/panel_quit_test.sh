#!/usr/bin/env bash
# One running control panel per user; "--quit" ends every copy and exits with status 0; only the
# exact option counts.
# Usage: panel_quit_test.sh PANEL
set -uo pipefail
panel=$1
fail=0
pids=()
cleanup() { for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done; }
trap cleanup EXIT
check() {  # check NAME STATUS [DETAIL]
  if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1 ${3:-}"; fail=1; fi
}
running() { kill -0 "$1" 2>/dev/null && [ "$(ps -o stat= -p "$1" | cut -c1)" != Z ]; }
wait_ended() {  # wait_ended PID: sets status to its exit status, or 999 when it still runs after 5 s
  status=999
  for _ in $(seq 100); do
    if ! running "$1"; then wait "$1"; status=$?; return; fi
    sleep 0.05
  done
}

"$panel" & first=$!; pids+=($first)
sleep 0.5
running $first; check "a panel started without arguments keeps running" $?
timeout 5 "$panel"; check "a second copy ends at once with status 0" $?
running $first; check "the first copy still runs" $?

"$panel" "--quit "; status=$?
# a copy with a wrong option is just another copy: it ends because one runs
check "'--quit ' is not the quit option" $status
running $first; check "the panel survives '--quit '" $?

timeout 5 "$panel" --quit; check "--quit exits with status 0" $?
wait_ended $first
[ "$status" = 0 ]; check "--quit ends the running copy with status 0" $? "(status $status)"

timeout 5 "$panel" --quit; check "--quit with no copy running exits with status 0" $?

"$panel" -quit & lone=$!; pids+=($lone)
sleep 0.5
running $lone; check "'-quit' starts the panel" $?
timeout 5 "$panel" --quit >/dev/null
wait_ended $lone
[ "$status" = 0 ]; check "and --quit ends it" $? "(status $status)"
exit $fail
