#!/usr/bin/env bash
# One site's long request does not hold another site's: while a page has the installed system check a
# certificate chain against thousands of CRLs (each a signature the own module checks), open tens of
# messages enveloped for its key or envelope one message for thousands of recipients, the bank's "/keys/list", asked one request after the other, is answered
# all along, not only once the long request ended; the long request's answer is still whole.
# Usage: long_requests_test.sh SOURCE_DIR BUILD_DIR CORE CSP_LIB_DIR CSP_DIR ADMIN_TOOL MODULE
#   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2 core=$3 stand_in=$4 csp_dir=$5 admin_tool=$6
ORVEX_E2E_CORE=$core
ORVEX_E2E_MODULE=$7 # the own module checks the chains
harness_panel=no
. "$src/tests/e2e/harness.sh"
. "$src/tests/e2e/signing/page_data_fixtures.sh"

millis() { echo $((${EPOCHREALTIME/./} / 1000)); }

# beside PATH's request of a body of SIZE bytes, the bank asks until that answers; checks that the
# long request took a while and that the bank's longest wait for an answer (from the long request's
# start, between its answers, up to the long request's end) is at most half the long request (it was
# nearly all of it while the long request held the core library)
beside() {  # beside PATH SIZE [RECIPIENTS]
  local path=$1 size=$2 request=$stage/long.json answer=$stage/long.answer done=$stage/long.done
  if [ -n "${3:-}" ]; then
    # one item enveloped for the key's certificate given RECIPIENTS times: one message, one call of the CSP
    python3 - "$fixtures/signer.der" "$evil_session" "$3" "$request" <<'PY'
import base64, json, sys
signer, session, count, out = open(sys.argv[1], "rb").read(), sys.argv[2], int(sys.argv[3]), sys.argv[4]
text = lambda b: base64.urlsafe_b64encode(b).decode()
json.dump({"sessionId": session, "params": {"x509List": [text(signer)] * count, "dataForEncrypt": [text(b"pay")],
                                             "cryptoType": "cryptopro"}}, open(out, "w"))
PY
  else
    python3 "$src/scripts/bench-page-data.py" "$path" "$size" "$evil_session" "$fixtures" "$request" >/dev/null
  fi
  chmod a+r "$request"
  rm -f "$done"
  local started ended last gap longest=0 answers=0 wrong=0 out
  started=$(millis)
  ( runuser -u "$user" -- curl -s --max-time 600 --cacert "$dest/conf/ca.crt" --resolve "$host:$port:127.0.0.1" \
      -H "Origin: $evil" -H 'Content-Type: application/json' -H 'Expect:' --data-binary @"$request" \
      "$url/v1$path" >"$answer"
    touch "$done" ) &
  local long_pid=$!
  last=$started
  while [ ! -e "$done" ]; do
    out=$(site_command $bank "$bank_session" /keys/list '{}')
    [ -e "$done" ] && break # answered after the long one: no wait of the bank's during it
    [[ $out == '{"result":[{'* ]] || wrong=$((wrong + 1))
    gap=$(($(millis) - last)) last=$(millis) answers=$((answers + 1))
    ((gap > longest)) && longest=$gap
  done
  wait "$long_pid"
  ended=$(millis)
  gap=$((ended - last)); ((gap > longest)) && longest=$gap
  local took=$((ended - started))
  echo "  $path of $(stat -c %s "$request") bytes: $took ms; the bank answered $answers times, longest wait $longest ms"
  jq -e 'has("result") and (has("error") | not)' "$answer" >/dev/null
  check "$path answers beside the bank" $? "$(head -c 300 "$answer")"
  ((took >= 1000)); check "$path takes a while (${took} ms)" $?
  ((wrong == 0)); check "the bank's keys are listed beside $path" $?
  ((longest * 2 <= took)); check "the bank is answered all along $path (longest wait $longest of $took ms)" $?
}

# copies of the authority's list, each a signature to check, and distinct certificates
beside /certificate/verify $((4 << 20))
# messages of 1 KiB enveloped for the key, each a key agreement of the CSP's
beside /x509/decrypt $((80 << 10))
# one message for thousands of recipients
beside /x509/encrypt - 4000

[ $fail = 0 ] && echo "long requests test passed" || { echo "--- error.log"; tail -n 20 "$dest/logs/error.log"; }
exit $fail
