#!/usr/bin/env bash
# Installs the built system for the unprivileged test user, starts its local server as that user
# and drives the whole request path over HTTPS with curl: sessions, the browser check page, the
# Origin and same-user refusals (also another user's connection that copies the user's source
# port), the frame transport, 50 concurrent clients, port selection, and the request process
# ending with the server without leaving queues behind.
# Usage: request_path_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no
harness_before_install() {
  # ports 1111 and 1112 are taken: the server's start chooses the next free port
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=holder \
    -keyout "$stage/holder.key" -out "$stage/holder.crt" 2>/dev/null
  for p in 1111 1112; do
    if ! ss -ltnH "sport = :$p" | grep -q .; then
      openssl s_server -accept "127.0.0.1:$p" -naccept 1 -cert "$stage/holder.crt" -key "$stage/holder.key" \
        -quiet </dev/null >/dev/null 2>&1 &
      harness_pids+=($!)
    fi
  done
  expected=
  for p in $(seq 1113 1211); do
    if ! ss -ltnH "sport = :$p" | grep -q .; then expected=$p; break; fi
  done
  sleep 0.3
}
. "$src/tests/e2e/harness.sh"
# the start may have met a taken port before it chose another: later lines must be clean
started_lines=$(wc -l <"$dest/logs/error.log")
[[ $port == "$expected" ]]; check "port selection writes $expected with 1111 and 1112 taken" $? "(got $port)"
[[ $start_output == "ORVEXSignerHost: port 1111 is in use; the server answers on port $expected" ]]
check "the launcher says once which port it took and why, without the failed binds" $? "$start_output"

origin=(-H "Origin: https://bank.example")

out=$(call "${origin[@]}" -H 'Content-Type: application/json' -d '{"params":{}}' "$url/v1/session/open")
session=$(body "$out" | sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)","sessionId":"\1"}$/\1/p')
[[ -n $session && $(status "$out") == 200 ]]; check "session open gives a 32-hex-digit session id" $? "$out"

out=$(call "${origin[@]}" -d "{\"params\":{},\"sessionId\":\"$session\"}" "$url/v1/session/ping")
[[ $(status "$out") == 200 && $(body "$out") != *'"error"'* && $(body "$out") == *"\"sessionId\":\"$session\""* ]]
check "ping" $? "$out"
out=$(call "${origin[@]}" -d "{\"params\":{},\"sessionId\":\"$session\"}" "$url/v1/session/close")
[[ $(status "$out") == 200 && $(body "$out") != *'"error"'* ]]; check "close" $? "$out"
out=$(call "${origin[@]}" -d "{\"params\":{},\"sessionId\":\"$session\"}" "$url/v1/session/ping")
[[ $(body "$out") == *'"code":101'* ]]; check "a closed session is gone" $? "$out"

out=$(call "$url/")
[[ $(status "$out") == 200 && ( $(body "$out") == "The settings for this browser are correct" \
   || $(body "$out") == "Настройки для данного браузера выполнены корректно" ) ]]
check "GET without Origin shows the browser check text" $? "$out"

out=$(call -H "Origin: https://localhost" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 403 && $(body "$out") == *'"code":206'* ]]; check "Origin https://localhost: 403 with 206" $? "$out"

# this machine in the spellings a browser normalises is refused as well
for local in "http://[::1]:$port" "http://0.0.0.0" "http://2130706433" "http://[::ffff:127.0.0.1]" "https://$host."; do
  out=$(call -H "Origin: $local" -d '{"params":{}}' "$url/v1/session/open")
  [[ $(status "$out") == 403 && $(body "$out") == *'"code":206'* ]]; check "Origin $local: 403 with 206" $? "$out"
done

out=$(call "${origin[@]}" --data-binary '__frametransport__={"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 200 && $(body "$out") == '<!DOCTYPE html>'*'postMessage({frameId:window.name,result:{"result":"'*"'https://bank.example')</script></head></html>" ]]
check "frame transport gets the HTML page" $? "$out"

out=$(curl_as root "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 403 && $(body "$out") == *'"code":102'* ]]; check "another user's request: 403 with 102" $? "$out"

# Another user's large body is refused once its headers are in, before it is read: the user's
# server stores none of it (its body folder stays empty throughout) and the refusal comes long
# before the upload (64 MB at 4 MB/s, 16 s) could have ended.
head -c 64000000 /dev/zero >"$stage/large.bin"; chmod a+r "$stage/large.bin"
( while :; do find "$dest/temp/body" -type f 2>/dev/null; sleep 0.05; done ) >"$stage/body-files.txt" &
watcher=$!
took=$(date +%s%3N)
out=$(curl_as root "${origin[@]}" -H 'Expect:' --limit-rate 4M --data-binary @"$stage/large.bin" "$url/v1/digest")
took=$(( $(date +%s%3N) - took ))
kill "$watcher"; wait "$watcher" 2>/dev/null
[[ $(status "$out") == 403 && $(body "$out") == *'"code":102'* ]]
check "another user's 64 MB body: 403 with 102" $? "$(head -c 300 <<<"$out")"
(( took < 10000 )); check "... answered before the body was read (${took} ms)" $?
[[ ! -s $stage/body-files.txt ]]; check "... and none of it stored in the user's body folder" $? "$(head -3 "$stage/body-files.txt")"

# Another local user sees which source port the test user's open connection to the server holds and
# connects from 127.0.0.2 with that same port: the front must match the whole connection, not the
# port, and the test user's state must stay as it was. One held connection per attempt: a closed
# attempt's address and port may stay taken for a while (TIME_WAIT).
as_user python3 -c '
import os, socket, sys, time
held = [socket.create_connection(("127.0.0.1", int(sys.argv[1])), source_address=("127.0.0.1", 0))
        for _ in range(3)]
print(os.getpid(), *[s.getsockname()[1] for s in held], flush=True)
time.sleep(120)' "$port" >"$stage/held-port" &
harness_pids+=($!)
for _ in $(seq 100); do [ -s "$stage/held-port" ] && break; sleep 0.1; done
read -r holder held_open held_info held_write <"$stage/held-port"
[[ -n $held_write ]]; check "the test user holds plain connections to the server" $?
# ended before its runuser, which waits for it
harness_pids=("$holder" "${harness_pids[@]}")
spoof() { local held=$1; shift; curl_as root --interface 127.0.0.2 --local-port "$held" "${origin[@]}" "$@"; }
properties_before=$(md5sum <"$home/.orvexsigner" 2>/dev/null)
out=$(spoof "$held_open" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 403 && $(body "$out") == *'"code":102'* ]]
check "another user from 127.0.0.2 with the test user's source port: session open gets 403 with 102" $? "$out"
out=$(spoof "$held_info" -d '{"id":5,"params":{}}' "$url/")
[[ $(status "$out") == 403 && $(body "$out") == *'"code":102'* && $(body "$out") != *'"id"'* ]]
check "... the information (installation id) gets 403 with 102" $? "$out"
out=$(spoof "$held_write" -d '{"id":13,"params":{"properties":[{"key":"qs_port_autoselect","value":false}]}}' "$url/")
[[ $(status "$out") == 403 && $(body "$out") == *'"code":102'* ]]
check "... writing global properties gets 403 with 102" $? "$out"
[[ $(md5sum <"$home/.orvexsigner" 2>/dev/null) == "$properties_before" ]]
check "... and the test user's property file is unchanged" $?
out=$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 200 && $(body "$out") =~ \"result\":\"[0-9a-fA-F]{32}\" ]]
check "the test user's own requests still pass beside the spoof" $? "$out"

clients=()
for i in $(seq 50); do
  ( r=$(call "${origin[@]}" -d "{\"id\":10,\"params\":{},\"requestId\":\"client-$i\"}" "$url/")
    [[ $(body "$r") == *"\"requestId\":\"client-$i\""* && $(body "$r") =~ \"result\":\"[0-9a-fA-F]{32}\" ]] \
      || echo "client $i: $r" ) >"$stage/client-$i.out" &
  clients+=($!)
done
wait "${clients[@]}"
mixed=$(cat "$stage"/client-*.out)
[[ -z $mixed ]]; check "50 concurrent clients get their own answers" $? "$mixed"

# a build pinned to the test code-signing certificate is installed only when asked for by name
before=$(md5sum "$dest/modules/libORVEXFront.so" "$dest/conf/nginx.conf")
refusal=$(as_user "$stage/scripts/install-system.sh" "$stage/build" 2>&1 >/dev/null)
refused=$?
[[ $refused != 0 && $refusal == *"test build"*"--test-installation"* ]]
check "installing a test build without --test-installation is refused" $? "($refused) $refusal"
[[ $(md5sum "$dest/modules/libORVEXFront.so" "$dest/conf/nginx.conf") == "$before" ]]
check "... and changes nothing" $?

vaviravozor=$(live_pids Vaviravozor | head -n 1)
[[ -n $vaviravozor ]]; check "the request process runs as the test user" $?

as_user "$dest/ORVEXSignerHost" -s stop
for _ in $(seq 100); do [ -f "$dest/nginx.pid" ] || break; sleep 0.1; done
gone=1
for _ in $(seq 50); do
  if [ -z "$(live_pids Vaviravozor)" ]; then gone=0; break; fi
  sleep 0.1
done
check "the request process ends by itself after the server stops" $gone
queues=$(ipcs -q | awk -v u="$user" '$3 == u')
[[ -z $queues ]]; check "no queue of the test user is left" $? "$queues"
left=$(find "$dest/tmp" -maxdepth 1 -name 'mq_*')
[[ -z $left ]]; check "no queue file is left" $? "$left"

if tail -n +"$((started_lines + 1))" "$dest/logs/error.log" | grep -E '\[(alert|emerg|crit)\]'; then fail=1; fi
[ $fail = 0 ] && echo "request path test passed" || { echo "--- error.log"; cat "$dest/logs/error.log"; }
exit $fail
