#!/usr/bin/env bash
# Server workers that die with requests in flight leave their queues' names behind. The request process is
# held (stopped, as a long request holds it) while many requests arrive and take every queue name; then
# both workers are killed (the server starts new ones). The names of the dead workers' exchanges are
# reclaimed: requests are served again within seconds, by the same request process, with no restart, and
# no queue of the dead workers is left. Another user's queue is never touched.
# Runs with the front's stand-in core.
# Usage: dead_workers_test.sh SOURCE_DIR BUILD_DIR STAND_IN_CORE   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
ORVEX_E2E_CORE=$3
harness_panel=no
. "$src/tests/e2e/harness.sh"

millis() { date +%s%3N; }
served() { [[ $(status "$1") == 200 && $(body "$1") == *'"result":{"origin":"https://'* ]]; }
queue_names() { find "$dest/tmp" -maxdepth 1 -name 'mq_*' | wc -l; }
master=$(cat "$dest/nginx.pid")
workers() { ps -o pid= --ppid "$master" | tr -d ' '; }
# how many names each worker holds: a creator keeps its queue's file open
held_by_workers() {
  local w
  for w in $(workers); do
    echo -n "$w: $(find /proc/"$w"/fd -lname "$dest/tmp/mq_*" 2>/dev/null | wc -l) "
  done
}

out=$(call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/info2")
served "$out"; check "a request is served" $? "$out"
# this installation's request process: the one that holds its queue folder's mark (a request process
# of the user's that a test before left ending is not it)
mark="$dest/tmp/.vaviravozor.lock"
rp=$(cat "$mark" 2>/dev/null)
[ -n "$rp" ] && alive "$rp"; check "the installation's request process runs ($rp; the user's: $(live_pids Vaviravozor | xargs))" $?
# a queue of another user, which nothing of this service may remove
other_queue=$(runuser -u nobody -- ipcmk -Q 2>/dev/null | grep -oE '[0-9]+$')

for round in 1 2; do
  kill -STOP "$rp"
  # Each worker answers 32 requests at a time on its thread pool, and the connections are not shared
  # evenly between the two: requests go on arriving, in batches, until every name is taken.
  curls=()
  full=1 sent=0
  for batch in 90 30 30 30 30 30 30; do
    for i in $(seq $((sent + 1)) $((sent + batch))); do
      call -H "Origin: https://s$((i % 30)).example" -d '{"params":{}}' "$url/v1/info2" >/dev/null 2>&1 &
      curls+=($!)
    done
    sent=$((sent + batch))
    for _ in $(seq $((batch == 90 ? 100 : 30))); do
      [ "$(queue_names)" -ge 64 ] && { full=0; break 2; }; sleep 0.1
    done
  done
  check "round $round: every queue name is taken while the request process is held ($(queue_names), $sent requests; held by worker $(held_by_workers))" $full
  old_workers=$(workers)
  kill -KILL $old_workers
  for pid in "${curls[@]}"; do kill "$pid" 2>/dev/null; done
  wait "${curls[@]}" 2>/dev/null
  for _ in $(seq 50); do [ "$(workers | wc -w)" = 2 ] && ! grep -qw -F "$(workers)" <<<"$old_workers" && break; sleep 0.1; done
  kill -CONT "$rp"

  ok=0 slowest=0
  for i in 1 2 3 4 5 6; do
    asked=$(millis)
    out=$(call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/info2")
    took=$(( $(millis) - asked )); (( took > slowest )) && slowest=$took
    served "$out" && ok=$((ok + 1))
  done
  [ $ok = 6 ]; check "round $round: requests are served again after the workers died ($ok of 6)" $? "$out"
  (( slowest < 5000 )); check "round $round: ... each within seconds (slowest ${slowest} ms)" $?
  [ "$(cat "$mark" 2>/dev/null)" = "$rp" ] && alive "$rp"
  check "round $round: ... by the same request process ($(cat "$mark" 2>/dev/null))" $?
done

# the dead workers' queues go with their names, as the names come up again: each worker counts through
# the 64 names on its own, so once both have gone round them all only a few of the user's queues remain
users_queues() { ipcs -q | awk -v u="$user" '$3 == u' | wc -l; }
left=$(users_queues)
for round in $(seq 40); do
  [ "$left" -le 2 ] && break
  batch=()
  for i in $(seq 8); do
    call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/info2" >/dev/null &
    batch+=($!)
  done
  wait "${batch[@]}"
  left=$(users_queues)
done
for _ in $(seq 50); do
  [ "$left" -le 2 ] && break; sleep 0.1
  left=$(users_queues)
done
[ "$left" -le 2 ]; check "no queue of the dead workers is left behind once the names came round ($left)" $?
if [ -n "$other_queue" ]; then
  ipcs -q -i "$other_queue" >/dev/null 2>&1; check "another user's queue is left alone" $?
  ipcrm -q "$other_queue"
fi
exit $fail
