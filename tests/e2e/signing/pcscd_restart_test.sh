#!/usr/bin/env bash
# pcscd ends under the installed service and starts again, as an upgrade or a crash does: with SIGTERM,
# with SIGKILL, and killed twice within a second. A bank page's session signs on the simulated ZE_ZIZ O
# Dadozu token (behind pcscd and vpcd, through the system's own PKCS#11 module, PIN dialogs answered by
# xdotool); while the daemon is away its key list and signing answer an error within 5 s, never a
# result; within 10 s of the daemon's return the key list shows the token's key again and a signing
# answers a CMS that OpenSSL accepts, in the same request process, which nobody restarted.
# Usage: pcscd_restart_test.sh SOURCE_DIR BUILD_DIR MODULE BRIDGE SPKI_TOOL   (as root; exit 77 = skipped)
#   MODULE: the system's PKCS#11 module; BRIDGE: cardsim-vpcd; SPKI_TOOL: module_pubkey_spki.
set -uo pipefail
src=$1 build=$2 module=$3 bridge=$4 spki_tool=$5
token_pin=12345678
export VPCD_RESTARTS=1
. "$src/tests/e2e/signing/private_pcscd.sh"

ORVEX_E2E_MODULE=$module
harness_panel=no
. "$src/tests/e2e/desktop_session.sh"
. "$src/tests/e2e/harness.sh"
. "$src/tests/e2e/signing/test_authority.sh"
. "$src/tests/e2e/signing/token_fixture.sh"
token_key_with_certificate
answer_pin_dialogs

millis() { date +%s%3N; }
# Ends or starts the daemon through the runner ("stop TERM", "stop KILL", "start": a new daemon whose
# readers show their cards) and waits until it is done.
pcscd_control() {
  local reply=
  echo "$1" >"$PCSCD_CONTROL"
  read -r -t 120 reply <"$PCSCD_REPLY"
  [ "$reply" = done ]; check "the runner does \"$1\"" $? "$reply"
}

origin="Origin: https://bank.example"
# an ordinary session: standard CMS with the signer's certificate, which OpenSSL checks
session_id=$(body "$(call -H "$origin" -d '{"params":{"isPelmo":false}}' "$url/v1/session/open")" \
  | jq -r '.result // empty')
[ -n "$session_id" ]; check "the bank opens its session" $?
# ask COMMAND PARAMS: the answer's body in answer, its time in took (ms)
ask() {
  local started
  started=$(millis)
  answer=$(body "$(call -H "$origin" -d "{\"params\":$2,\"sessionId\":\"$session_id\"}" "$url/v1/$1")")
  took=$(( $(millis) - started ))
}
document=$stage/document
printf 'Payment order 42: 1 000.00 RUB to account 40702810900000000001' >"$document"
sign_params="{\"dataForSign\":\"$(xxd -p "$document" | tr -d '\n')\",\"attached\":true,\"signedAttributes\":{}}"
# whether answer holds a CMS that OpenSSL accepts against the test authority, with the document in it
signature_verifies() {
  local cms
  cms=$(jq -r '.result // empty' <<<"$answer" 2>/dev/null)
  [ -n "$cms" ] || return 1
  xxd -r -p <<<"$cms" >"$stage/signature.der"
  openssl cms -verify -engine gost -binary -inform DER -in "$stage/signature.der" -CAfile "$pki/ca.crt" \
    -purpose any -out "$stage/verified" 2>"$stage/verify.err" && cmp -s "$stage/verified" "$document"
}
# whether answer lists the token key selected at the start
key_listed() { jq -e --arg alias "$alias" 'any(.result[]?; .keyAlias == $alias)' <<<"$answer" >/dev/null 2>&1; }

# The page selects the token and its key and signs.
ask keystores/list '{"type":0}'
store=$(jq -c '.result[0].id // empty' <<<"$answer")
[ -n "$store" ]; check "the page lists the token" $? "$answer"
ask keystores/current/set "{\"type\":0,\"id\":${store:-null}}"
ask keys/list '{}'
alias=$(jq -r '.result[0].keyAlias // empty' <<<"$answer")
[ -n "$alias" ]; check "the page lists the token's key" $? "$answer"
ask keys/current/set "{\"keyAlias\":\"$alias\"}"
ask key/sign "$sign_params"
signature_verifies; check "the page signs on the token" $? "$answer $(cat "$stage/verify.err" 2>/dev/null)"
request_process=$(live_pids Vaviravozor)

# away_answers WAY: while the daemon is away, the key list and signing answer an error within 5 s
away_answers() {
  local command params code
  for command in keys/list key/sign; do
    params='{}'; [ "$command" = key/sign ] && params=$sign_params
    ask "$command" "$params"
    code=$(jq -r '.error.code // empty' <<<"$answer" 2>/dev/null)
    # an error answer carries an empty result object: no key list, no signature
    [ "$code" = 302 ] && jq -e '(.result // {}) == {}' <<<"$answer" >/dev/null 2>&1
    check "$1, pcscd away: $command answers that the PC/SC service is not running" $? "$answer"
    (( took < 5000 )); check "... within 5 s ($took ms)" $?
  done
}
# back_within WAY: the daemon starts again; requests made within 10 s of its return list the key and
# answer a signature that verifies (the last one may finish after the 10 s on a loaded machine)
back_within() {
  local back listed=no signed=no
  pcscd_control start
  back=$(millis)
  while (( $(millis) - back < 10000 )); do
    ask keys/list '{}'
    if key_listed; then
      listed=yes
      ask key/sign "$sign_params"
      signature_verifies && { signed=yes; break; }
    fi
    sleep 0.2
  done
  took=$(( $(millis) - back ))
  [ $listed = yes ]; check "$1, pcscd back: the key list shows the token's key" $? "$answer"
  [ $signed = yes ]; check "$1, pcscd back: a signing asked within 10 s verifies (answered after $took ms)" $? \
    "$answer $(cat "$stage/verify.err" 2>/dev/null)"
}

pcscd_control "stop TERM"
away_answers SIGTERM
back_within SIGTERM

pcscd_control "stop KILL"
away_answers SIGKILL
back_within SIGKILL

pcscd_control "stop KILL"
pcscd_control start
pcscd_control "stop KILL"
away_answers "SIGKILL twice within a second"
back_within "SIGKILL twice within a second"

[ -n "$request_process" ] && [ "$(live_pids Vaviravozor)" = "$request_process" ]
check "the same request process served the page throughout" $? "$request_process / $(live_pids Vaviravozor)"

[ $fail = 0 ] && echo "pcscd restart test passed" || { echo "--- error.log"; tail -n 20 "$dest/logs/error.log"; }
exit $fail
