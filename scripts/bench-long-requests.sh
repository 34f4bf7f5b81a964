#!/usr/bin/env bash
# How long another site waits beside one site's long requests, through the whole path (the installed
# system of the test user: nginx, the front, the queues, the request process and the core library with
# the CSP stand-in's password container, as the end-to-end signing test sets it up). One site
# ("evil.example") sends each command that takes data from the page with bodies of 1, 2, 4 and 8 MiB,
# one after the other for BENCH_SECONDS (at least one each), its data valid for the command where the
# benchmark can make it so (scripts/bench-page-data.py); meanwhile another registrable domain
# ("bank.example") asks "/keys/list" every BENCH_POLL seconds. Prints for each command and size the
# long request's median time and answer, and the bank's number of answers, median and worst wait.
# Not a test. Usage (as root, after a build of the product and e2e_core_with_test_csp):
#   [BENCH_SECONDS=4] [BENCH_SIZES="1 2 4 8"] [BENCH_PATHS="/digest ..."] [BENCH_POLL=0.1] \
#   scripts/bench-long-requests.sh [BUILD_DIR]
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
seconds=${BENCH_SECONDS:-4}
sizes=${BENCH_SIZES:-1 2 4 8}
poll=${BENCH_POLL:-0.1}
# every command of the table that reads data from the page, in the order measured; "/key/xmlSign"
# before "/xml/verifySign", which verifies what it signed
paths=${BENCH_PATHS:-/digest /digest/update /key/sign /key/groupsign /x509/sign /key/rawSign /sign/verify \
/pkcs7/parse /certificate/verify /certificate/parse /key/xmlSign /xml/verifySign /x509/encrypt /x509/decrypt \
/x509/authenticate /pkcs10/parse /pkcs10/verify /key/pkcs10/sign /certificate/createSelfSigned}

core=$build/tests/e2e/signing/libe2e_core_with_test_csp.so
stand_in=$build/platform/csp/lib admin_tool=$build/platform/csp/tool/orvex-csp-admin
csp_dir=$build/test-csp/e2e_signing/
if ! { [ -f "$core" ] && [ -f "$stand_in/libcapi10.so" ] && [ -x "$admin_tool" ]; }; then
  echo "bench-long-requests: the CSP stand-in or the test core library is not built"; exit 1
fi
ORVEX_E2E_CORE=$core
# the own module checks certificate chains
ORVEX_E2E_MODULE=${ORVEX_E2E_MODULE:-$build/module/libpkcs11-didavo.so}
harness_panel=no
. "$src/tests/e2e/harness.sh"
container_cleanup() { :; }
trap 'container_cleanup; harness_cleanup' EXIT
. "$src/tests/e2e/signing/container_fixture.sh"

# a session of ORIGIN on the container's key; prints the session id
open_on_container() {  # open_on_container ORIGIN
  local origin=$1 session answer store alias
  session=$(body "$(call -H "Origin: $origin" -d '{"params":{"isPelmo":false}}' "$url/v1/session/open")" |
    jq -r '.result // empty')
  [ -n "$session" ] || { echo "bench-long-requests: no session for $origin" >&2; return 1; }
  answer=$(site_command "$origin" "$session" /keystores/list '{"type":2}')
  store=$(jq -c '.result[0].id // empty' <<<"$answer" 2>/dev/null)
  [ -n "$store" ] || { echo "bench-long-requests: no container: ${answer:0:200}" >&2; return 1; }
  site_command "$origin" "$session" /keystores/current/set "{\"type\":2,\"id\":$store}" >/dev/null
  jq -r . <<<"$store" >"$fixtures/store_id"
  answer=$(site_command "$origin" "$session" /keys/list '{}')
  alias=$(jq -c '.result[0].keyAlias // empty' <<<"$answer" 2>/dev/null)
  [ -n "$alias" ] || { echo "bench-long-requests: no key: ${answer:0:200}" >&2; return 1; }
  site_command "$origin" "$session" /keys/current/set "{\"keyAlias\":$alias}" >/dev/null
  echo "$session"
}
site_command() {  # site_command ORIGIN SESSION PATH PARAMS: the answer's body
  body "$(call -H "Origin: $1" -H 'Content-Type: application/json' \
    -d "{\"params\":$4,\"sessionId\":\"$2\"}" "$url/v1$3")"
}
evil=https://evil.example bank=https://bank.example
fixtures=$stage/fixtures; mkdir -p "$fixtures"
evil_session=$(open_on_container $evil) && bank_session=$(open_on_container $bank) || exit 1

# what the bodies are made of: the key's certificate, its authority, a CMS the key signed through the
# path (OpenSSL accepts it), the certificate's id in the store, the store's id and the key's public key
openssl x509 -in "$pki/signer.crt" -outform DER -out "$fixtures/signer.der"
openssl x509 -in "$pki/ca.crt" -outform DER -out "$fixtures/ca.der"
head -c 1024 /dev/urandom >"$fixtures/content"
answer=$(site_command $evil "$evil_session" /key/sign \
  "{\"dataForSign\":\"$(xxd -p "$fixtures/content" | tr -d '\n')\",\"attached\":true,\"signedAttributes\":{}}")
jq -r '.result // empty' <<<"$answer" | xxd -r -p >"$fixtures/cms.der"
openssl cms -verify -engine gost -binary -inform DER -in "$fixtures/cms.der" -CAfile "$pki/ca.crt" -purpose any \
  -out "$fixtures/cms.content" 2>/dev/null && cmp -s "$fixtures/cms.content" "$fixtures/content" ||
  { echo "bench-long-requests: the key's signature does not verify: ${answer:0:200}"; exit 1; }
answer=$(site_command $evil "$evil_session" /certificates/list '{}')
jq -r '.result[0].certId // empty' <<<"$answer" >"$fixtures/cert_id"
[ -s "$fixtures/cert_id" ] || { echo "bench-long-requests: no certificate id: ${answer:0:200}"; exit 1; }
answer=$(site_command $evil "$evil_session" /key/public/get '{}')
jq -r '.result | strings' <<<"$answer" >"$fixtures/public_key"
[ -s "$fixtures/public_key" ] || { echo "bench-long-requests: no public key: ${answer:0:200}"; exit 1; }
# the authority's revocation list (it revokes nothing), and messages enveloped for the key's certificate
printf '%s\n' '[ca]' 'default_ca=authority' '[authority]' "database=$fixtures/index.txt" 'default_md=md_gost12_256' \
  'default_crl_days=2' >"$fixtures/ca.cnf"
: >"$fixtures/index.txt"
gost_tool ca -gencrl -config "$fixtures/ca.cnf" -keyfile "$ca_key" -cert "$pki/ca.crt" -out "$fixtures/ca.crl.pem"
openssl crl -in "$fixtures/ca.crl.pem" -outform DER -out "$fixtures/ca.crl.der" 2>/dev/null ||
  { echo "bench-long-requests: no revocation list"; exit 1; }
answer=$(site_command $evil "$evil_session" /x509/encrypt "{\"x509List\":[\"$(basenc --base64url -w0 "$fixtures/signer.der")\"],\
\"dataForEncrypt\":[$(for _ in $(seq 16); do printf '"%s",' "$(head -c 1024 /dev/urandom | basenc --base64url -w0)"; done |
  sed 's/,$//')],\"cryptoType\":\"cryptopro\"}")
jq -r '.result[]? // empty' <<<"$answer" >"$fixtures/envelopes"
[ -s "$fixtures/envelopes" ] || { echo "bench-long-requests: no enveloped messages: ${answer:0:200}"; exit 1; }
chmod -R a+rX "$fixtures"

median() { sort -n | awk '{t[n++] = $1} END {if (n == 0) print "-"; else print t[int((n - 1) / 2)]}'; }
worst() { sort -n | awk 'END {print NR ? $1 : "-"}'; }

# the bank asks "/keys/list" until the file GOING is gone, one request after the other with poll
# seconds between them; each wait in milliseconds on a line of FILE ("failed" for a wrong answer). One
# shell of the test user's for all of them, so that only curl's own time is counted.
cat >"$stage/bank.sh" <<'BANK'
going=$1 poll=$2 session=$3; shift 3
while [ -e "$going" ]; do
  answer=$(curl -s --max-time 300 -H "Origin: https://bank.example" -H "Content-Type: application/json" \
    -d "{\"params\":{},\"sessionId\":\"$session\"}" -w '\n%{http_code} %{time_total}' "$@")
  read -r code took <<<"$(tail -n 1 <<<"$answer")"
  if [ "$code" = 200 ] && [[ $answer == '{"result":[{'* ]]; then
    awk -v t="$took" 'BEGIN {printf "%.1f\n", t * 1000}'
  else
    echo failed
  fi
  sleep "$poll"
done
BANK
chmod a+r "$stage/bank.sh"
bank_asks() {  # bank_asks GOING FILE
  runuser -u "$user" -- bash "$stage/bank.sh" "$1" "$poll" "$bank_session" --cacert "$dest/conf/ca.crt" \
    --resolve "$host:$port:127.0.0.1" "$url/v1/keys/list" >"$2"
}

# one row: the bank alone (PATH "-") or beside PATH's requests of BODY, sent one after the other until
# seconds have passed
measure() {  # measure PATH SIZE_LABEL ITEMS [BODY]
  local path=$1 label=$2 items=$3 request=${4:-} going=$stage/going waits=$stage/waits times=$stage/times
  rm -f "$waits" "$times" "$stage/answer".*; : >"$times"
  touch "$going"
  bank_asks "$going" "$waits" &
  local bank_pid=$! began=${EPOCHREALTIME/./} took code n=0
  if [ -z "$request" ]; then
    sleep "$seconds"
  else
    while (( n == 0 || ${EPOCHREALTIME/./} - began < seconds * 1000000 )); do
      # the answer, then the time on a line of its own
      curl_as "$user" --max-time 600 -H "Origin: $evil" -H 'Content-Type: application/json' -H 'Expect:' \
        --data-binary @"$request" -w '\n%{time_total}' "$url/v1$path" >"$stage/answer.$n"
      echo "$(tail -n 1 "$stage/answer.$n")" >>"$times"
      n=$((n + 1))
    done
  fi
  rm -f "$going"
  wait "$bank_pid"
  local answered=- long=-
  if [ -n "$request" ]; then
    long=$(awk '{printf "%.2f\n", $1}' "$times" | median)
    # the first answer's outcome: "result", or the error's code and text
    answered=$(head -n 1 "$stage/answer.0" | jq -r 'if .error then "error \(.error.code): \(.error.message // "" | .[0:70])"
      elif (.result | type) == "boolean" then "result \(.result)" else "result" end' 2>/dev/null)
    [ -n "$answered" ] || answered="$(head -c 60 "$stage/answer.0" | tr -d '\n|')"
  fi
  local answers failed
  answers=$(grep -vc failed "$waits") failed=$(grep -c failed "$waits")
  (( failed == 0 )) || answers="$answers ($failed failed)"
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$path" "$label" "$items" \
    "$([ -z "$request" ] && echo - || wc -l <"$times")" "$long" "$answered" "$answers" \
    "$(grep -v failed "$waits" | median)" "$(grep -v failed "$waits" | worst)"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs; BENCH_SECONDS=$seconds BENCH_POLL=$poll"
echo "| command | body | items | requests | long request: median s | answer | bank: answers | median ms | worst ms |"
echo "|---|---|---|---|---|---|---|---|---|"
measure - - - ""
for path in $paths; do
  for mib in $sizes; do
    size=$((mib * 1024 * 1024))
    request=$stage/request.json
    if [ "$path" = /xml/verifySign ] && [ ! -s "$fixtures/signed.$size.xml" ]; then
      python3 "$src/scripts/bench-page-data.py" /key/xmlSign "$size" "$evil_session" "$fixtures" "$request" >/dev/null
      curl_as "$user" --max-time 600 -H "Origin: $evil" -H 'Expect:' --data-binary @"$request" \
        "$url/v1/key/xmlSign" | head -n 1 >"$stage/answer.sign"
      jq -r '.result // empty' "$stage/answer.sign" | xxd -r -p >"$fixtures/signed.$size.xml"
      chmod a+r "$fixtures/signed.$size.xml"
    fi
    [ "$path" != /digest/update ] ||
      site_command $evil "$evil_session" /digest/init '{"algorithmOid":"1.2.643.7.1.1.2.2","cryptoType":"cryptopro"}' >/dev/null
    items=$(python3 "$src/scripts/bench-page-data.py" "$path" "$size" "$evil_session" "$fixtures" "$request") ||
      continue
    chmod a+r "$request"
    measure "$path" "$mib MiB" "$items" "$request"
    # what "/xml/verifySign" verifies: the document this size's signing answered
    if [ "$path" = /key/xmlSign ]; then
      head -n 1 "$stage/answer.0" | jq -r '.result // empty' | xxd -r -p >"$fixtures/signed.$size.xml"
      chmod a+r "$fixtures/signed.$size.xml"
    fi
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
