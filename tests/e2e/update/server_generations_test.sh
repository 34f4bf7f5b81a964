#!/usr/bin/env bash
# The server through an update that loses its worker, on the real local server of the test user:
# - an update whose worker is killed after it started the new executable and before it told the old
#   master to quit: within seconds one generation is left, the new one, which alone holds the port
#   and answers;
# - a later update goes through (HTTP 200) and leaves one generation;
# - a program of the user named like the request process is left alone by every update, while the
#   installation's request process (the holder of its queue folder's mark) is ended.
# Usage: server_generations_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
. "$src/tests/e2e/harness.sh"
fixtures="$src/base/system/tests/fixtures"
origin=(-H "Origin: https://bank.example")

. "$src/tests/e2e/server_processes.sh"
# the processes that hold the listening socket: they are the ones whose workers answer
port_holders() { ss -Hltnp "sport = :$port" | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -nu | tr '\n' ' '; }
request_process() { cat "$dest/tmp/.vaviravozor.lock" 2>/dev/null; }

. "$src/tests/e2e/update/update_support.sh"
work=$stage/update; mkdir -p "$work/files/conf" "$work/files/share"
cp "$src/vaviravozor/nginx/conf/nginx.conf" "$work/files/conf/nginx.conf"
echo "installed by the update" >"$work/files/share/update-marker.txt"
(cd "$work/files" && zip -qr ../good.zip conf share)
openssl cms -sign -binary -outform DER -md sha256 -signer "$fixtures/codesign-test.pem" \
  -inkey "$fixtures/codesign-test.key" -in "$work/good.zip" -out "$work/good.zip.sig"
printf '{"params":{"format":"base64","archive":"%s","sign":"%s"}}' "$(base64 -w0 "$work/good.zip")" \
  "$(base64 -w0 "$work/good.zip.sig")" >"$work/good.json"
chmod a+r "$work/good.json"
update() {  # the body and the HTTP status, then curl's own status
  call "${origin[@]}" -H 'Content-Type: application/json' --data-binary @"$work/good.json" "$url/v1/update"
  printf '\ncurl=%s\n' $?
}

until_true 20 session_opens; check "a session opens" $?
until_true 20 one_generation; check "one generation at the start" $? "($(server_pids) / $(generation))"

# a program of the user with the request process's name, which no update may end
mkdir -p "$stage/decoy"; cp /bin/sleep "$stage/decoy/Vaviravozor"; chmod -R a+rX "$stage/decoy"
as_user "$stage/decoy/Vaviravozor" 600 &
harness_pids+=($!)
until_true 5 eval 'decoy=$(pgrep -u "$user" -f "^$stage/decoy/Vaviravozor 600$")'
check "a program named like the request process runs ($decoy)" $?
harness_pids+=("$decoy")

# --- the first update: its worker ends after it signalled the master, before it told the old one to quit
old_master=$(master) old_workers=$(ps -o pid= --ppid "$(master)" | tr -d ' ' | xargs)
first_request_process=$(request_process)
# the old workers' reads of nginx.pid.oldbin wait three seconds: so the worker that runs the update is
# still waiting for the new master when it is killed
tracer_args=(); for pid in $old_workers; do tracer_args+=(-p "$pid"); done
strace -qq -o /dev/null "${tracer_args[@]}" -P "$dest/nginx.pid.oldbin" -e trace=openat \
  -e inject=openat:delay_enter=3000000 &
tracer=$!; harness_pids+=("$tracer")
traced() { local pid; for pid in $old_workers; do [[ $(awk '/^TracerPid/ {print $2}' "/proc/$pid/status") != 0 ]] || return 1; done; }
until_true 10 traced; check "the old workers are traced" $?
update >"$stage/first-update.out" 2>&1 &
first_update=$!
until_true 30 eval '[[ -n $(master) && $(master) != "$old_master" ]]'
check "the update started a new master" $? "(old $old_master, now '$(master)')"
kill -KILL $old_workers 2>/dev/null
kill "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null
wait "$first_update"
new_master=$(master)

until_true 15 eval '! alive "$old_master" && one_generation'
check "within seconds one generation is left: the new master and its workers" $? \
  "(old master $old_master alive: $(alive "$old_master" && echo yes || echo no); processes $(server_pids); new generation $(generation))"
[[ $(master) == "$new_master" ]]; check "the new master serves on" $? "($new_master, now '$(master)')"
[[ $(port_holders) == "$(generation)" ]]; check "only the new generation holds the port" $? \
  "(holders $(port_holders); new generation $(generation))"
answered=0
for _ in $(seq 20); do
  out=$(call "$url/")
  [[ $(status "$out") == 200 ]] && answered=$((answered + 1))
done
[[ $answered == 20 ]]; check "every request is answered (by the new generation)" $? "($answered of 20)"
alive "$decoy"; check "the program named like the request process was left alone" $?
[[ -z $first_request_process ]] || ! alive "$first_request_process"
check "the installation's request process was ended ($first_request_process)" $?

# --- a later update goes through
until_true 20 session_opens; check "a session opens after the first update" $?
before_update=$(master) before_request_process=$(request_process)
out=$(update)
[[ $out == *curl=0* && $(sed -n 2p <<<"$out") == 200 && $out == *'"result":null'* && $out != *'"error"'* ]]
check "a later update answers its caller with 200" $? "$out"
until_true 30 eval '[[ -n $(master) && $(master) != "$before_update" ]] && ! alive "$before_update" && one_generation'
check "and leaves one generation on a new master" $? "(was $before_update, now '$(master)'; $(server_pids) / $(generation))"
until_true 20 session_opens; check "the new server answers" $?
alive "$decoy"; check "the program named like the request process was left alone again" $?
[[ -n $before_request_process ]] && ! alive "$before_request_process"
check "the installation's request process was ended ($before_request_process)" $?

[ $fail = 0 ] && echo "server generations test passed" || { echo "--- error.log"; tail -n 40 "$dest/logs/error.log"; }
exit $fail
