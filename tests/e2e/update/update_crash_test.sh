#!/usr/bin/env bash
# The signed update and the crash logs on the real local server of the test user: a crash of the
# request process leaves a symbolised crash log that the crash summary counts; refused updates
# change nothing; a signed update is installed and the server moves to a new master while the old
# one quits; an ordinary stop ends the server promptly without a crash log.
# Usage: update_crash_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
. "$src/tests/e2e/harness.sh"
fixtures="$src/base/system/tests/fixtures"
origin=(-H "Origin: https://bank.example")

server_pids() { live_pids ORVEXSignerHost; }
master() { cat "$dest/nginx.pid" 2>/dev/null; }
snapshot() {  # every installed file but logs, queues and the server's run-time files
  (cd "$dest/.." && find . "$app" -type f ! -path '*/logs/*' ! -path '*/tmp/*' ! -path '*/temp/*' \
    ! -name 'nginx.pid*' -print0 | sort -z | xargs -0 sha1sum)
}
crash_logs() { find "$dest/logs" -maxdepth 1 -name '*crash*.log' | sort; }

out=$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 200 && $(body "$out") == *'"sessionId"'* ]]; check "a session opens" $? "$out"

# --- a crash of the request process
vaviravozor=$(live_pids Vaviravozor | head -n 1)
kill -SEGV "$vaviravozor"
for _ in $(seq 100); do alive "$vaviravozor" || break; sleep 0.05; done
logs=$(crash_logs)
[[ $(wc -l <<<"$logs") == 1 && $logs == *_crash_vaviravozor.log ]]; check "the crash leaves one crash log" $? "$logs"
name=$(basename "$logs")
[[ $name =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}_crash_vaviravozor\.log$ ]]; check "named by the time" $? "$name"
[[ $(head -n 1 "$logs") == "Error: SIGSEGV" ]]; check "its first line names the signal" $? "$(head -n 3 "$logs")"
# the next request starts the request process again, which symbolises the log
out=$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
symbolised=1
for _ in $(seq 100); do
  if ! grep -q '^@ ' "$logs" && grep -q '(in Vaviravozor) (' "$logs"; then symbolised=0; break; fi
  sleep 0.1
done
check "the next start symbolises the crash log" $symbolised "$(cat "$logs")"
grep -q 'vaviravozor(' "$logs" || grep -q 'RequestLoop' "$logs" || grep -q 'main (in Vaviravozor)' "$logs"
check "the stack names the request loop" $? "$(cat "$logs")"
out=$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/crash/info")
[[ $(body "$out") == *'"crashCount":1'* && $(body "$out") == *"\"lastCrashDate\":\"${name:0:10}\""* ]]
check "the crash summary counts it" $? "$out"

# --- updates
. "$src/tests/e2e/update/update_support.sh"
work=$stage/update; mkdir -p "$work/files/conf" "$work/files/share" "$work/broken/share" "$work/broken/conf/nginx.conf"
cp "$src/vaviravozor/nginx/conf/nginx.conf" "$work/files/conf/nginx.conf"
echo "installed by the update" >"$work/files/share/update-marker.txt"
(cd "$work/files" && zip -qr ../good.zip conf share)
echo new >"$work/broken/share/new.txt"; echo x >"$work/broken/conf/nginx.conf/inside"
(cd "$work/broken" && zip -qr ../broken.zip share conf)
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=foreign -keyout "$work/foreign.key" \
  -out "$work/foreign.pem" 2>/dev/null
sign() {  # sign ARCHIVE CERT KEY DIGEST -> request body file
  openssl cms -sign -binary -outform DER -md "$4" -signer "$2" -inkey "$3" -in "$1" -out "$1.sig"
  printf '{"params":{"format":"base64","archive":"%s","sign":"%s"}}' "$(base64 -w0 "$1")" \
    "$(base64 -w0 "$1.sig")" >"$1.json"
  chmod a+r "$1.json"
  echo "$1.json"
}
update() { call "${origin[@]}" -H 'Content-Type: application/json' --data-binary @"$1" "$url/v1/update"; }

before=$(snapshot); first_master=$(master)
out=$(update "$(sign "$work/good.zip" "$fixtures/codesign-test.pem" "$fixtures/codesign-test.key" sha1)")
[[ $(body "$out") == *'"code":105'* ]]; check "a SHA-1 signature is refused with 105" $? "$out"
out=$(update "$(sign "$work/good.zip" "$work/foreign.pem" "$work/foreign.key" sha256)")
[[ $(body "$out") == *'"code":105'* ]]; check "a foreign key's signature is refused with 105" $? "$out"
out=$(update "$(sign "$work/broken.zip" "$fixtures/codesign-test.pem" "$fixtures/codesign-test.key" sha256)")
[[ $(body "$out") == *'"error"'* ]]; check "a write failing mid-install is reported" $? "$out"
[[ $(snapshot) == "$before" ]]; check "refused and failed updates leave the installation as it was" $? \
  "$(diff <(echo "$before") <(snapshot))"
[[ $(master) == "$first_master" ]] && alive "$first_master"; check "and the server as it was" $?

old_master=$(master)
( for _ in $(seq 6000); do [ -e "$dest/nginx.pid.oldbin" ] && { echo seen >"$stage/oldbin"; break; }; sleep 0.005; done ) &
watcher=$!
request=$(sign "$work/good.zip" "$fixtures/codesign-test.pem" "$fixtures/codesign-test.key" sha256)
update "$request" >"$stage/update.out" 2>&1
moved=1
for _ in $(seq 300); do
  new=$(master)
  if [[ -n $new && $new != "$old_master" ]] && ! alive "$old_master"; then moved=0; break; fi
  sleep 0.1
done
kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null
[ -e "$stage/oldbin" ]; check "the server's restart went through nginx.pid.oldbin" $?
check "a new master wrote nginx.pid and the old master is gone" $moved "(old $old_master, now $(master))"
[[ $(cat "$dest/share/update-marker.txt" 2>/dev/null) == "installed by the update" ]]; check "the update's file is installed" $?
grep -q "listen 127.0.0.1:$port ssl" "$dest/conf/nginx.conf"; check "the new configuration keeps the port" $?
stale=""
for pid in $(server_pids); do
  parent=$(ps -o ppid= -p "$pid" | tr -d ' ')
  [[ $pid == "$(master)" || $parent == "$(master)" ]] || stale="$stale $pid"
done
[[ -z $stale ]]; check "no server process of the old generation is left" $? "$stale"
for _ in $(seq 50); do ss -ltnH "sport = :$port" | grep -q . && break; sleep 0.1; done
out=$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 200 && $(body "$out") == *'"sessionId"'* ]]; check "the new server answers" $? "$out"
[ -n "$(live_pids QSHControlPanel)" ]; check "the control panel was started again" $?

# --- an ordinary stop
logs_before=$(crash_logs)
started=$(date +%s%N)
as_user "$dest/ORVEXSignerHost" -s stop
stopped=1
for _ in $(seq 100); do
  if [ ! -f "$dest/nginx.pid" ] && [ -z "$(server_pids)" ]; then stopped=0; break; fi
  sleep 0.05
done
elapsed=$(( ($(date +%s%N) - started) / 1000000 ))
check "nginx -s stop ends the server promptly" $stopped "(${elapsed} ms)"
[[ $(crash_logs) == "$logs_before" ]]; check "and writes no crash log" $? "$(crash_logs)"

[ $fail = 0 ] && echo "update and crash test passed" || { echo "--- error.log"; tail -n 40 "$dest/logs/error.log"; }
exit $fail
