#!/usr/bin/env bash
# Measures the whole request path: session pings over HTTPS through the local server, the request
# front, the message queues, the request process and the core library, with several concurrent
# clients (wrk), beside the same nginx serving a small static file over HTTPS on this machine.
# Prints median and 99th-percentile latency and requests per second for each.
# Then "/key/sign" (attached, 1 KiB and 1 MiB) through the same path on a password container of the
# CSP stand-in whose password program answers at once, each row beside the same signature made
# without the path in the same run (openssl cms -sign with the GOST engine, same key and data) and
# the path's added time (the row's median minus its baseline's). Then the same rows on the simulated
# ZE_ZIZ O Dadozu token behind pcscd and vpcd (PIN typed by xdotool into the dialog of the first key
# listing and cached from then on), beside pkcs11-tool --sign on the same token key (hashing
# included); a token signature takes seconds, so its rows last longer than SECONDS.
# Not a test. Usage (as root, after a build): scripts/bench-requests.sh [BUILD_DIR] [SECONDS]
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
seconds=${2:-10}
command -v wrk >/dev/null || { echo "bench-requests: wrk is missing (scripts/install-deps.sh)"; exit 1; }
# the system runs for the test user, as the end-to-end tests run it; the signing rows need the core
# library that finds the CSP stand-in in a folder of the build's own
core=$build/tests/e2e/signing/libe2e_core_with_test_csp.so
stand_in=$build/platform/csp/lib admin_tool=$build/platform/csp/tool/orvex-csp-admin
csp_dir=$build/test-csp/e2e_signing/
signing=no
if [ -f "$core" ] && [ -f "$stand_in/libcapi10.so" ] && [ -x "$admin_tool" ]; then
  ORVEX_E2E_CORE=$core signing=yes
else
  echo "bench-requests: the CSP stand-in or the test core library is not built; no signing rows"
fi
module=$build/module/libpkcs11-didavo.so bridge=$build/testing/vpcd/cardsim-vpcd
spki_tool=$build/module/src/ops/tests/module_pubkey_spki token_pin=12345678
token=no
if [ $signing = yes ] && [ -f "$module" ] && [ -x "$bridge" ] && [ -x "$spki_tool" ] &&
   [ -x "$build/dialogs/host/ORVEXDialogHost" ]; then
  token=yes
  . "$src/tests/e2e/signing/private_pcscd.sh"
  ORVEX_E2E_MODULE=$module
  . "$src/tests/e2e/desktop_session.sh"
elif [ $signing = yes ]; then
  echo "bench-requests: the PKCS#11 module, the card bridge or the dialog host is not built; no token rows"
fi
. "$src/tests/e2e/harness.sh"
container_cleanup() { :; }
[ $signing = no ] || . "$src/tests/e2e/signing/container_fixture.sh"

# the same nginx and TLS set-up serving a static file, as the baseline
static=$stage/static; mkdir -p "$static"/{logs,temp,www}
static_port=$(for p in $(seq 18600 18700); do ss -ltnH "sport = :$p" | grep -q . || { echo "$p"; break; }; done)
cp "$dest/conf/server.crt" "$dest/conf/server.key" "$static/"
head -c 64 /dev/zero | tr '\0' 'x' >"$static/www/ping.txt"
cat >"$static/nginx.conf" <<CONF
worker_processes 2;
pid nginx.pid;
error_log logs/error.log error;
events { worker_connections 512; }
http {
    access_log off;
    client_body_temp_path temp/body; proxy_temp_path temp/proxy; fastcgi_temp_path temp/fastcgi;
    uwsgi_temp_path temp/uwsgi; scgi_temp_path temp/scgi;
    server {
        listen 127.0.0.1:$static_port ssl;
        ssl_certificate server.crt; ssl_certificate_key server.key; ssl_protocols TLSv1.2 TLSv1.3;
        location / { root www; }
    }
}
CONF
chown -R "$user:" "$static"
as_user /usr/sbin/nginx -p "$static/" -c nginx.conf -e logs/error.log
trap 'as_user /usr/sbin/nginx -p "$static/" -c nginx.conf -e logs/error.log -s stop 2>/dev/null; container_cleanup; harness_cleanup' EXIT
for _ in $(seq 50); do ss -ltnH "sport = :$static_port" | grep -q . && break; sleep 0.1; done

out=$(call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/session/open")
# not "session": with the token rows that names the desktop session's variables, which the PIN
# dialog's answerer needs
ping_session=$(body "$out" | sed -n 's/^{"result":"\([0-9A-F]\{32\}\)".*/\1/p')
[ -n "$ping_session" ] || { echo "bench-requests: no session: $out"; exit 1; }
out=$(call -H "Origin: https://bank.example" -d "{\"params\":{},\"sessionId\":\"$ping_session\"}" \
  "$url/v1/session/ping")
[[ $(body "$out") != *'"error"'* ]] || { echo "bench-requests: ping fails: $out"; exit 1; }
cat >"$stage/ping.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"params":{},"sessionId":"$ping_session"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Origin"] = "https://bank.example"
response = function(status, headers, body)
  if status ~= 200 or not string.find(body, '"sessionId"', 1, true) or string.find(body, '"error"', 1, true) then
    io.write("failed answer\n")
  end
end
LUA
chmod a+r "$stage/ping.lua"

# wrk's median, 99th percentile and requests per second as "median p99 rps"
measure() {  # measure CLIENTS URL [SCRIPT]
  local clients=$1 target=$2 script=${3:-}
  local report
  report=$(runuser -u "$user" -- wrk -t "$(( clients < 4 ? clients : 4 ))" -c "$clients" -d "${seconds}s" --latency \
    ${script:+-s "$script"} "$target")
  local median p99 rps failed
  median=$(awk '$1 == "50%" {print $2}' <<<"$report")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$report")
  rps=$(awk '$1 == "Requests/sec:" {print $2}' <<<"$report")
  failed=$(awk '/Non-2xx/ {n += $NF} /^failed answer$/ {n += 1} /Socket errors/ {n += 1} END {print n + 0}' <<<"$report")
  printf '%-28s %8s %10s %10s %12s %8s\n' "$4" "$clients" "$median" "$p99" "$rps" "$failed"
}
printf '%-28s %8s %10s %10s %12s %8s\n' "what" "clients" "median" "p99" "requests/s" "failed"
for clients in 1 4 16; do
  measure "$clients" "https://127.0.0.1:$port/v1/session/ping" "$stage/ping.lua" "session ping (whole path)"
  measure "$clients" "https://127.0.0.1:$static_port/ping.txt" "" "nginx static file"
done

[ $signing = yes ] || exit 0

# Signing rows. Times in milliseconds.
to_ms() {  # wrk's "1.23ms", "45.00us", "1.02s", "2.00m" as milliseconds
  awk '{v = $1 + 0; if ($1 ~ /us$/) v /= 1000; else if ($1 ~ /ms$/) v += 0; else if ($1 ~ /m$/) v *= 60000;
        else if ($1 ~ /s$/) v *= 1000; printf "%.2f", v}' <<<"$1"
}
row() {  # row WHAT CLIENTS MEDIAN P99 RATE FAILED ADDED
  printf '%-34s %8s %10s %10s %12s %8s %10s\n' "$@"
}
# the path: wrk's median, p99 and signatures per second over row_seconds; sets median_ms
measure_signing() {  # measure_signing CLIENTS SCRIPT WHAT
  local report failed
  report=$(runuser -u "$user" -- wrk -t "$(( $1 < 4 ? $1 : 4 ))" -c "$1" -d "${row_seconds}s" --timeout 60s --latency \
    -s "$2" "https://127.0.0.1:$port/v1/key/sign")
  median_ms=$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$report")")
  failed=$(awk '/Non-2xx/ {n += $NF} /^failed answer$/ {n += 1} /Socket errors/ {n += 1} END {print n + 0}' <<<"$report")
  row "$3" "$1" "$median_ms" "$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$report")")" \
    "$(awk '$1 == "Requests/sec:" {print $2}' <<<"$report")" "$failed" ""
}
# the same signature without the path: COMMAND run by CLIENTS parallel loops, each starting another
# signature until row_seconds have passed; the rate is over the time until the last one ended
measure_baseline() {  # measure_baseline CLIENTS WHAT COMMAND...: sets baseline_ms
  local clients=$1 what=$2 times=$stage/baseline.times
  shift 2
  rm -f "$times".*
  local began_all=${EPOCHREALTIME/./}
  local end=$(( began_all + row_seconds * 1000000 ))
  local loops=()
  for ((c = 0; c < clients; c++)); do
    (
      while (( ${EPOCHREALTIME/./} < end )); do
        began=${EPOCHREALTIME/./}
        if "$@" >/dev/null 2>"$times.$c.err"; then echo $(( ${EPOCHREALTIME/./} - began ))
        else echo failed; tail -n 2 "$times.$c.err" >>"$baseline_errors"; fi
      done >"$times.$c"
    ) &
    loops+=($!)
  done
  wait "${loops[@]}"  # only these: the desktop session's processes run in the background too
  local stats elapsed=$(( ${EPOCHREALTIME/./} - began_all ))
  stats=$(cat "$times".[0-9] "$times".[0-9][0-9] 2>/dev/null | sort -n | awk -v s="$elapsed" '/failed/ {f++; next} {t[n++] = $1}
    END {if (n == 0) {print "- - 0", f + 0; exit}
         printf "%.2f %.2f %.2f %d", t[int((n - 1) * 0.5)] / 1000, t[int((n - 1) * 0.99)] / 1000, n * 1000000 / s, f + 0}')
  read -r baseline_ms p99 rate failed <<<"$stats"
  row "$what" "$clients" "$baseline_ms" "$p99" "$rate" "$failed" ""
}
# what the failed baseline signatures of the table above said (their last lines, each once)
baseline_errors=$stage/baseline.errors
baseline_failures() {
  [ -s "$baseline_errors" ] || return 0
  echo "failed baseline signatures said:"
  sort "$baseline_errors" | uniq -c | sort -rn | head -n 5
  : >"$baseline_errors"
}
added() {  # added WHAT CLIENTS: the row's median minus its baseline's, and as a share of the baseline
  row "$1" "$2" "" "" "" "" "$(awk -v a="$median_ms" -v b="$baseline_ms" \
    'BEGIN {if (b == "-" || b == 0) print "-"; else printf "%+.2f (%+.0f%%)", a - b, (a - b) * 100 / b}')"
}

# a session on the first key of the first store of TYPE, and each size's data as a signing request
# in files named PREFIX.SIZE.{json,lua} (an ordinary session: standard CMS with the signer's
# certificate, as openssl cms -sign makes); the first signature answers, and OpenSSL accepts it,
# before anything is timed
prepare_signing() {  # prepare_signing TYPE PREFIX WHAT
  local type=$1 prefix=$2 what=$3 store alias first
  sign_session=$(body "$(call -H "Origin: https://bank.example" -d '{"params":{"isPelmo":false}}' \
    "$url/v1/session/open")" | jq -r .result)
  # the store's id and the key's alias as JSON texts (a container's id holds a backslash)
  local answer
  answer=$(sign_command /keystores/list "{\"type\":$type}")
  store=$(jq -c '.result[0].id // empty' <<<"$answer" 2>/dev/null)
  [ -n "$store" ] || { echo "bench-requests: no $what key store: ${answer:0:200}"; exit 1; }
  sign_command /keystores/current/set "{\"type\":$type,\"id\":$store}" >/dev/null
  # on the token this asks for the PIN (its certificate is a private object)
  answer=$(sign_command /keys/list '{}')
  alias=$(jq -c '.result[0].keyAlias // empty' <<<"$answer" 2>/dev/null)
  [ -n "$alias" ] || { echo "bench-requests: no key in the $what key store: ${answer:0:200}"; exit 1; }
  sign_command /keys/current/set "{\"keyAlias\":$alias}" >/dev/null
  for size in 1024 1048576; do
    printf '{"params":{"dataForSign":"%s","attached":true,"signedAttributes":{}},"sessionId":"%s"}' \
      "$(xxd -p "$stage/data.$size" | tr -d '\n')" "$sign_session" >"$stage/$prefix.$size.json"
    cat >"$stage/$prefix.$size.lua" <<LUA
local file = io.open("$stage/$prefix.$size.json", "rb")
wrk.body = file:read("*a")
file:close()
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Origin"] = "https://bank.example"
response = function(status, headers, body)
  if status ~= 200 or string.sub(body, 1, 11) ~= '{"result":"' then
    io.write("failed answer\n")
  end
end
LUA
  done
  chmod a+r "$stage"/"$prefix".*
  local began=${EPOCHREALTIME/./}
  answer=$(sign_command /key/sign "$(jq -c '.params' "$stage/$prefix.1024.json")")
  first_signature_us=$(( ${EPOCHREALTIME/./} - began ))
  first=$(jq -r .result <<<"$answer" 2>/dev/null)
  xxd -r -p <<<"$first" >"$stage/$prefix.first.der"
  openssl cms -verify -engine gost -binary -inform DER -in "$stage/$prefix.first.der" -CAfile "$pki/ca.crt" \
    -purpose any -out "$stage/$prefix.first.data" 2>/dev/null && cmp -s "$stage/$prefix.first.data" "$stage/data.1024" \
    || { echo "bench-requests: the $what's first signature does not verify: ${answer:0:200}"; exit 1; }
}
sign_command() {  # sign_command PATH PARAMS: the answer's body
  body "$(call -H "Origin: https://bank.example" -H 'Content-Type: application/json' \
    -d "{\"params\":$2,\"sessionId\":\"$sign_session\"}" "$url/v1$1")"
}
# each size's rows for one key store: the path, its baseline (BASELINE... with the data file last),
# and the path's added time. A row lasts the given seconds, or longer where a signature is slow (the
# token's take seconds): long enough for each client to make signatures_per_client signatures one
# after the other at the first signature's pace, as when they wait for each other on one card, so
# that a row never ends before its first answers come back.
signatures_per_client=3
signing_rows() {  # signing_rows PREFIX WHAT BASELINE_NAME BASELINE...
  local prefix=$1 what=$2 baseline_name=$3 size name clients
  shift 3
  for size in 1024 1048576; do
    name=$([ $size = 1024 ] && echo "1 KiB" || echo "1 MiB")
    for clients in 1 4; do
      row_seconds=$(( (signatures_per_client * clients * first_signature_us + 999999) / 1000000 ))
      (( row_seconds >= seconds )) || row_seconds=$seconds
      measure_signing "$clients" "$stage/$prefix.$size.lua" "/key/sign $name, $what"
      measure_baseline "$clients" "$baseline_name $name" "$@" "$stage/data.$size"
      added "  added by the path" "$clients"
    done
  done
}
for size in 1024 1048576; do head -c "$size" /dev/urandom >"$stage/data.$size"; done
chmod a+r "$stage"/data.*
prepare_signing 2 container container

echo
row "what" "clients" "median" "p99" "signatures/s" "failed" "added"
signing_rows container container "openssl cms -sign" openssl cms -sign -engine gost -binary -nodetach \
  -md md_gost12_256 -signer "$pki/signer.crt" -inkey "$pki/signer.key" -outform DER -in
baseline_failures

[ $token = yes ] || exit 0
. "$src/tests/e2e/signing/token_fixture.sh"
token_key_with_certificate >"$stage/token-fixture.out" || true
[ $fail = 0 ] || { cat "$stage/token-fixture.out"; exit 1; }
answer_pin_dialogs
prepare_signing 0 token token
[ -s "$pin_answers" ] || { echo "bench-requests: the token's PIN was not asked"; exit 1; }
signing_rows token token "pkcs11-tool --sign" token_tool --login --pin "$token_pin" --sign --id 01 \
  -m GOSTR3410-WITH-GOSTR3411-12-256 -o /dev/null -i
baseline_failures
