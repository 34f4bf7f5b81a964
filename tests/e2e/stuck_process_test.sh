#!/usr/bin/env bash
# Pages behind a stuck process are answered within the service's limit (300 s from each request, its wait
# for a thread of the server's pool included), with words that say the service does not answer:
# 1. a process stopped while it holds the start lock of the request process (as a worker stopped while
#    it starts one), with more pages than the server has threads;
# 2. the request process stopped with a request begun: that page is told the request may still be
#    carried out, the others that it was not; once it goes on, the service answers again;
# 3. the server stopped while a request holds the request process: the request process ends within seconds.
# Runs with the front's stand-in core.
# Usage: stuck_process_test.sh SOURCE_DIR BUILD_DIR STAND_IN_CORE   (as root; exit 77 = skipped)
set -uo pipefail
# Its pages wait minutes: it runs beside the other end-to-end tests, as a test user of its own, in a
# network and message-queue namespace of its own (no port or queue of theirs takes part).
user_suffix=s
. "$1/tests/e2e/own_namespaces.sh"
src=$1 build=$2
ORVEX_E2E_CORE=$3
harness_panel=no
. "$src/tests/e2e/harness.sh"

limit=300
margin=5
pages=$(mktemp -d)
# (the stand-in core of the request process writes and reads files here)
chmod 1777 "$pages"
# (a stopped holder of the start lock left by a failing check is killed, never asked to end)
trap 'kill -KILL ${holder:-} ${runuser_pid:-} 2>/dev/null; harness_cleanup; rm -rf "$pages"' EXIT
millis() { date +%s%3N; }
served() { [[ $(status "$1") == 200 && $(body "$1") == *'"result":{"origin":"https://'* ]]; }
# the words of the service that does not answer: the request not carried out, or begun and maybe carried out
not_carried_out='"code":202,"data":"","message":"\\"ORVEX Darezu\\" (does not answer: the request was not carried out|не отвечает: запрос не выполнен)'
may_be_carried_out='"code":202,"data":"","message":"\\"ORVEX Darezu\\" (did not answer in time: the request was begun|не ответил вовремя: запрос был начат)'
page() {  # page NAME ORIGIN BODY PATH: "<milliseconds from the browser's start> <status> <body>" into $pages/NAME
  local out
  out=$(runuser -u "$user" -- curl -s --max-time $((limit + 100)) --cacert "$dest/conf/ca.crt" \
    --resolve "$host:$port:127.0.0.1" -w '\n%{time_total} %{http_code}' -H "Origin: $2" -d "$3" "$url$4")
  read -r took code <<<"$(tail -n 1 <<<"$out")"
  printf '%s %s %s\n' "$(awk -v t="$took" 'BEGIN { printf "%d", t * 1000 }')" "$code" "$(sed '$d' <<<"$out" | tr -d '\n')" \
    >"$pages/$1"
}
# every page of the prefix was answered within the limit with those words: prints what was not
judge() {  # judge PREFIX WORDS
  local file took code text
  for file in "$pages/$1"*; do
    read -r took code text <"$file"
    if [[ $code != 200 ]] || ! grep -qE "$2" <<<"$text" || (( took > (limit + margin) * 1000 )); then
      echo "$(basename "$file"): $code after $took ms: $text"
    fi
  done
}

# 1. no request process yet; the start lock held by a stopped process of the user
[ -z "$(cat "$dest/tmp/.vaviravozor.lock" 2>/dev/null)" ]; check "no request process runs yet" $?
# (runuser stops itself with its stopped child: both are killed, never asked to end)
runuser -u "$user" -- python3 -c 'import fcntl, os, signal, sys
lock = open(sys.argv[1], "a")
fcntl.flock(lock, fcntl.LOCK_EX)
os.kill(os.getpid(), signal.SIGSTOP)' "$dest/tmp/.start.lock" &
runuser_pid=$!
holder=
for _ in $(seq 100); do
  holder=$(ps -o pid=,stat= --ppid "$runuser_pid" | awk '$2 ~ /^T/ {print $1}')
  [ -n "$holder" ] && break; sleep 0.1
done
[ -n "$holder" ]; check "a stopped process holds the start lock" $?
# two workers of 32 threads each: 80 pages, some of them wait for a thread
curls=()
for i in $(seq 80); do
  page "lock$i" "https://s$((i % 20)).example" '{"params":{}}' /v1/info2 &
  curls+=($!)
done
wait "${curls[@]}"
late=$(judge lock "$not_carried_out")
[ -z "$late" ]; check "behind the stopped holder of the start lock, each page is told within the limit that the service does not answer" $? "$late"
kill -KILL $holder "$runuser_pid"
out=$(call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/info2")
served "$out"; check "once the lock is let go, the service answers" $? "$out"

# 2. the request process stopped while it carries out a request
rp=$(cat "$dest/tmp/.vaviravozor.lock" 2>/dev/null)
[ -n "$rp" ] && alive "$rp"; check "the request process runs ($rp)" $?
begun="$pages/begun" release="$pages/release"
page held https://bank.example "{\"params\":{\"until\":\"$release\",\"begun\":\"$begun\"}}" /v1/info2 &
held=$!
for _ in $(seq 100); do [ -e "$begun" ] && break; sleep 0.1; done
[ -e "$begun" ]; check "a request is begun" $?
kill -STOP "$rp"
curls=()
for i in $(seq 70); do
  page "stopped$i" "https://s$((i % 20)).example" '{"params":{}}' /v1/info2 &
  curls+=($!)
done
wait "${curls[@]}" "$held"
late=$(judge stopped "$not_carried_out")
[ -z "$late" ]; check "behind the stopped request process, each page is told within the limit that the service does not answer" $? "$late"
late=$(judge held "$may_be_carried_out")
[ -z "$late" ]; check "the begun request's page is told it may still be carried out" $? "$late"
touch "$release"
kill -CONT "$rp"
out=$(call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/info2")
served "$out"; check "once the request process goes on, the service answers" $? "$out"

# 3. the server stops while a request holds the request process (its core waits up to a minute): the
# request process ends within seconds all the same
rp=$(cat "$dest/tmp/.vaviravozor.lock" 2>/dev/null)
rm -f "$begun" "$release"
page stop https://bank.example "{\"params\":{\"until\":\"$release\",\"begun\":\"$begun\"}}" /v1/info2 &
held=$!
for _ in $(seq 100); do [ -e "$begun" ] && break; sleep 0.1; done
[ -e "$begun" ]; check "a request holds the request process ($rp)" $?
as_user "$dest/ORVEXSignerHost" -s stop
stopped=$(millis)
for _ in $(seq 300); do alive "$rp" || break; sleep 0.1; done
took=$(( $(millis) - stopped ))
! alive "$rp" && (( took < 10000 )); check "the request process ends once the server stopped (${took} ms)" $?
wait "$held"
exit $fail
