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
. "$src/tests/e2e/signing/page_data_fixtures.sh"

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
