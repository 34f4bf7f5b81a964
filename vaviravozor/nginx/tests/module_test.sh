#!/usr/bin/env bash
# Runs Debian's nginx with our request module and the echo front, and checks over HTTPS that the
# module hands over the whole body (in memory and from nginx's temporary file), the Origin, the
# URI and the browser's port, passes the front's status through, answers CORS preflights and
# keeps concurrent requests apart.
# Usage: module_test.sh MODULE_SO FRONT_DIR
set -uo pipefail
module=$1 front_dir=$2
work=$(mktemp -d)
fail=0
cleanup() {
  if [ -f "$work/nginx.pid" ]; then
    # the signal process loads the module too, so it needs to find the front as well
    LD_LIBRARY_PATH="$front_dir" nginx -p "$work" -c conf/nginx.conf -e logs/error.log -s stop 2>/dev/null
    for _ in $(seq 50); do [ -f "$work/nginx.pid" ] || break; sleep 0.1; done
    # never leave a server behind, whatever stopped the signal process
    if [ -f "$work/nginx.pid" ]; then
      kill -TERM "$(cat "$work/nginx.pid")" 2>/dev/null
      for _ in $(seq 50); do [ -f "$work/nginx.pid" ] || break; sleep 0.1; done
    fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
check() {  # check NAME CONDITION-RESULT [DETAIL]
  if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1 ${3:-}"; fail=1; fi
}

port=
for p in $(shuf -i 20000-29999 -n 50); do
  if ! ss -ltnH "sport = :$p" | grep -q .; then port=$p; break; fi
done
[ -n "$port" ] || { echo "no free port"; exit 1; }

mkdir -p "$work/conf" "$work/logs" "$work/tmp"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=localhost" \
  -keyout "$work/conf/server.key" -out "$work/conf/server.crt" 2>/dev/null
cat >"$work/conf/nginx.conf" <<CONF
load_module $module;
user root;
worker_processes 4;
pid nginx.pid;
error_log logs/error.log info;
env LD_LIBRARY_PATH;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path tmp/body;
  proxy_temp_path tmp/proxy;
  fastcgi_temp_path tmp/fastcgi;
  uwsgi_temp_path tmp/uwsgi;
  scgi_temp_path tmp/scgi;
  client_body_buffer_size 4k;
  client_max_body_size 64m;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate server.crt;
    ssl_certificate_key server.key;
    location / { orvex_signer; }
  }
}
CONF

if ! LD_LIBRARY_PATH="$front_dir" nginx -p "$work" -c conf/nginx.conf -e logs/error.log; then
  cat "$work/logs/error.log"; exit 1
fi
for _ in $(seq 50); do [ -f "$work/nginx.pid" ] && break; sleep 0.1; done

url="https://127.0.0.1:$port"
c() { curl -sk --max-time 10 "$@"; }

# a small JSON body with an Origin, from a known local port
out=$(c --local-port 41000-41999 -w '\n%{local_port} %{http_code}' -H 'Origin: https://bank.example' \
      -H 'Content-Type: application/json' -d '{"a":1}' "$url/v1/session/open")
body=$(head -1 <<<"$out"); read -r lport code <<<"$(tail -1 <<<"$out")"
expect="{\"uri\":\"/v1/session/open\",\"origin\":\"https://bank.example\",\"peer\":\"127.0.0.1:$lport\","
expect+="\"local\":\"127.0.0.1:$port\",\"length\":7,"
[[ $body == "$expect"* && $code == 200 ]]; check "body, origin, uri and both ends of the connection reach the front" $? "$body"

# the browser's address is passed as it is, not taken for 127.0.0.1
out=$(c --interface 127.0.0.2 --local-port 41000-41999 -w '\n%{local_port}' "$url/")
[[ $(head -1 <<<"$out") == *"\"peer\":\"127.0.0.2:$(tail -1 <<<"$out")\",\"local\":\"127.0.0.1:$port\""* ]]
check "a browser on 127.0.0.2 is passed with its own address" $? "$out"

# no Origin header: the front gets none
out=$(c "$url/")
[[ $out == *'"origin":null'* && $out == *'"length":0'* ]]; check "request without Origin or body" $?

# a body larger than the in-memory buffer is read back from nginx's temporary file
head -c 300000 /dev/urandom | base64 -w0 >"$work/big.txt"
size=$(stat -c %s "$work/big.txt")
out=$(c --data-binary @"$work/big.txt" "$url/v1/x")
[[ $out == *"\"length\":$size,"* ]]; check "buffered-to-file body arrives whole" $?
crc=$(cksum <"$work/big.txt" | cut -d' ' -f1)
[[ $out == *"\"crc\":$crc}" ]]; check "its bytes are the bytes sent (cksum)" $?

# the front's status is passed through, with CORS headers
hdr=$(c -D - -o /dev/null -H 'Origin: https://bank.example' "$url/status/403")
grep -q '^HTTP/1.1 403' <<<"$hdr"; check "front status 403 passed through" $?
grep -qi '^Access-Control-Allow-Origin: https://bank.example' <<<"$hdr"; check "allow-origin names the page" $?
grep -qi '^Content-Type: application/json' <<<"$hdr"; check "JSON content type" $?

# no text from the front: 500
code=$(c -o /dev/null -w '%{http_code}' "$url/empty")
[[ $code == 500 ]]; check "front without an answer gives 500" $?

# CORS preflight
hdr=$(c -D - -o /dev/null -X OPTIONS -H 'Origin: https://bank.example' \
      -H 'Access-Control-Request-Method: POST' -H 'Access-Control-Request-Headers: content-type' "$url/v1/session/open")
grep -q '^HTTP/1.1 204' <<<"$hdr" && grep -qi '^Access-Control-Allow-Methods: .*POST' <<<"$hdr" \
  && grep -qi '^Access-Control-Allow-Headers: content-type' <<<"$hdr"
check "preflight answered with 204 and the allowed methods and headers" $?

# other methods are refused
code=$(c -o /dev/null -w '%{http_code}' -X DELETE "$url/v1/x")
[[ $code == 405 ]]; check "DELETE refused with 405" $?

# 50 concurrent clients each get the answer to their own request
for i in $(seq 50); do
  ( r=$(c -d "{\"client\":$i}" "$url/v1/client/$i"); [[ $r == *"\"uri\":\"/v1/client/$i\""* ]] || echo "mixed $i: $r" ) \
    >"$work/c$i.out" &
done
wait
mixed=$(cat "$work"/c*.out)
[[ -z $mixed ]]; check "50 concurrent clients get their own answers" $?

# a request the front settles by its headers: answered before the body is read, and the body is
# never stored (the upload, 40 MB at 2 MB/s, would take 20 s; curl stops sending at the answer)
head -c 40000000 /dev/zero >"$work/huge.bin"
ls "$work/tmp/body" 2>/dev/null >"$work/body-before.txt"
out=$(c --max-time 60 -H 'Expect:' --limit-rate 2M --data-binary @"$work/huge.bin" \
      -w '\n%{http_code} %{time_total}' "$url/refused/x")
read -r code took <<<"$(tail -1 <<<"$out")"
[[ $code == 403 && $(head -1 <<<"$out") == '{"refused":true,"body":true}' ]]
check "a request refused at its headers gets the front's answer" $? "$out"
[[ ${took%.*} -lt 10 ]]; check "... before its body was read (${took}s for a 20 s upload)" $?
ls "$work/tmp/body" 2>/dev/null | diff -q - "$work/body-before.txt" >/dev/null
check "... and nothing of it was written to the body folder" $?
[[ $(c "$url/refused") == '{"refused":true,"body":false}' ]]; check "a refused request without a body says so" $?

# the front's answer is made on a pool thread: requests that wait long in the front (more than there
# are workers) hold up no other request
sleepers=()
for i in $(seq 6); do
  c --max-time 30 -o "$work/sleep$i.out" "$url/sleep/8?$i" &
  sleepers+=($!)
done
sleep 1
took=$(c -o /dev/null -w '%{time_total}' "$url/quick")
[[ ${took%.*} -lt 4 ]]; check "a request beside six waiting ones (four workers) is answered at once (${took}s)" $?
wait "${sleepers[@]}"
answered=0
for i in $(seq 6); do grep -q "\"uri\":\"/sleep/8\"" "$work/sleep$i.out" && answered=$((answered + 1)); done
[[ $answered == 6 ]]; check "... and the waiting ones get their answers" $? "($answered of 6)"
# the front is told when the request arrived, by the monotonic clock, so that a wait for a thread counts
waited=$(c "$url/arrived" | sed -n 's/^{"waited":\(-\{0,1\}[0-9]*\)}$/\1/p')
[[ -n $waited && $waited -ge 0 && $waited -lt 5000 ]]; check "the front is told when the request arrived ($waited ms ago)" $?
# a browser that leaves before its answer: the answer made later goes nowhere, harmlessly
c --max-time 1 -o /dev/null "$url/sleep/2"
sleep 2
[[ $(c -o /dev/null -w '%{http_code}' "$url/after") == 200 ]]; check "a request whose browser left does not upset the worker" $?

# every worker sets the language and looks for workers of an old executable at its start
grep -q 'orvex: echo front: setLanguage' "$work/logs/error.log" \
  && grep -q 'orvex: echo front: checkOldNginxProcess' "$work/logs/error.log"
check "workers call the front's start-up functions" $?

if grep -E '\[(alert|emerg|crit)\]' "$work/logs/error.log"; then fail=1; fi
[ $fail = 0 ] && echo "module test passed" || cat "$work/logs/error.log"
exit $fail
