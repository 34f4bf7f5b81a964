#!/usr/bin/env bash
# A bank page in headless Chromium, as the test user, signs a payment order through the whole path
# with "/key/sign", attached and detached: on a password container of the CSP stand-in and, with
# "token", then on the simulated ZE_ZIZ O Dadozu token too, whose PIN dialog xdotool answers on an
# Xvfb display. OpenSSL with the GOST engine accepts each CMS the page received against the test
# authority and refuses it with one byte changed.
# The token part starts itself again behind a private pcscd with the simulated token (private_pcscd.sh).
# With "window", the container's password is asked in the CSP stand-in's own window instead, which
# xdotool answers on a Russian desktop session. At the end the server stops: the request process ends
# without a crash.
# Usage: signing_test.sh SOURCE_DIR BUILD_DIR CORE STAND_IN_DIR CSP_DIR ADMIN_TOOL [window | token MODULE BRIDGE SPKI_TOOL]
#   CORE: a core library that looks for the CSP in CSP_DIR; STAND_IN_DIR: the built CSP stand-in;
#   MODULE: the system's PKCS#11 module; BRIDGE: cardsim-vpcd; SPKI_TOOL: module_pubkey_spki.
# (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2 core=$3 stand_in=$4 csp_dir=$5 admin_tool=$6 part=${7:-container}
if [ "$part" = token ]; then
  module=$8 bridge=$9 spki_tool=${10}
  token_pin=12345678
  . "$src/tests/e2e/signing/private_pcscd.sh"
fi

ORVEX_E2E_CORE=$core
harness_panel=no
if [ "$part" = token ]; then
  if [ ! -x "$build/dialogs/host/ORVEXDialogHost" ]; then echo "SKIP: the dialog host is not built"; exit 77; fi
  ORVEX_E2E_MODULE=$module  # the installation's own module finds the token, as it does for a user
  . "$src/tests/e2e/desktop_session.sh"
fi
if [ "$part" = window ]; then
  container_asks=window
  . "$src/tests/e2e/desktop_session.sh"
  # the desktop session speaks Russian
  eval "$(declare -f harness_before_install | sed '1s/harness_before_install/desktop_before_install/')"
  harness_before_install() {
    desktop_before_install
    session+=(LANG=ru_RU.UTF-8)
    harness_session=("${session[@]}")
  }
fi
. "$src/tests/e2e/harness.sh"
. "$src/tests/e2e/signing/container_fixture.sh"
trap 'container_cleanup; harness_cleanup' EXIT
bank_page=$src/tests/e2e/signing/signing-page.html
. "$src/tests/e2e/bank_site.sh"

flip_byte() {  # flip_byte FILE OFFSET COPY: the copy with the byte at OFFSET (negative: from the end) changed
  python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[int(sys.argv[2])] ^= 1; open(sys.argv[3], "wb").write(b)' "$@"
}
# Each CMS the page received: accepted as it came, refused with one byte changed.
check_signatures() {  # check_signatures WHAT DOM CA_FILE
  local what=$1 dom=$2 ca_file=$3 data attached detached state
  state=$(grep -o 'state: [^<]*' <<<"$dom" | head -n 1)
  [ "$state" = "state: done" ]; check "$what: the page signed attached and detached" $? "$state"
  data=$(grep -o 'data: [0-9a-f]*' <<<"$dom" | head -n 1 | cut -d' ' -f2)
  attached=$(grep -o 'attached: [0-9A-Fa-f]*' <<<"$dom" | head -n 1 | cut -d' ' -f2)
  detached=$(grep -o 'detached: [0-9A-Fa-f]*' <<<"$dom" | head -n 1 | cut -d' ' -f2)
  [ -n "$data" ] && [ -n "$attached" ] && [ -n "$detached" ] || return
  local dir=$stage/$what
  mkdir -p "$dir"
  xxd -r -p <<<"$data" >"$dir/data"
  xxd -r -p <<<"$attached" >"$dir/attached.der"
  xxd -r -p <<<"$detached" >"$dir/detached.der"
  verify() {  # verify CMS [CONTENT]: the content OpenSSL took as signed, or nothing
    openssl cms -verify -engine gost -binary -inform DER -in "$1" ${2:+-content "$2"} -CAfile "$ca_file" \
      -purpose any -out "$dir/verified" 2>"$dir/verify.err" && cat "$dir/verified"
  }
  cmp -s <(verify "$dir/attached.der") "$dir/data"
  check "$what: OpenSSL accepts the attached CMS and reads the signed document from it" $? "$(cat "$dir/verify.err")"
  cmp -s <(verify "$dir/detached.der" "$dir/data") "$dir/data"
  check "$what: OpenSSL accepts the detached CMS over the document" $? "$(cat "$dir/verify.err")"
  openssl cms -cmsout -print -inform DER -in "$dir/detached.der" 2>/dev/null | grep -q 'eContent: <ABSENT>'
  check "$what: the detached CMS carries no content" $?
  # one byte changed: in the signature value (the signer info's last bytes), then in the document
  flip_byte "$dir/attached.der" -10 "$dir/changed.der"
  [ -z "$(verify "$dir/changed.der")" ]; check "$what: OpenSSL refuses the attached CMS with a signature byte changed" $?
  flip_byte "$dir/data" 0 "$dir/data.changed"
  [ -z "$(verify "$dir/detached.der" "$dir/data.changed")" ]
  check "$what: OpenSSL refuses the detached CMS over the document with a byte changed" $?
}

# The request process is started by the first request: the page meets a running one.
call -H "Origin: https://$bank_host:$bank_port" -d '{"params":{}}' "$url/v1/session/open" >/dev/null

if [ "$part" = window ]; then
  . "$src/tests/e2e/signing/window_part.sh"
  . "$src/tests/e2e/signing/held_part.sh"
else
  dom=$(load_page "type=2")
  check_signatures container "$dom" "$pki/ca.crt"
fi
if [ "$part" = token ]; then
  . "$src/tests/e2e/signing/token_part.sh"
fi

# The server stops after the pages used the container: the request process, whose sessions still
# hold its keys, ends cleanly, without a crash log or the crash alert.
vpid=$(live_pids Vaviravozor | head -n 1)
as_user "$dest/ORVEXSignerHost" -s stop
for _ in $(seq 300); do [ -n "$vpid" ] && alive "$vpid" || break; sleep 0.1; done
[ -n "$vpid" ] && ! alive "$vpid"; check "the request process ends when the server stops" $?
! ls "$dest/logs/"*_crash_vaviravozor.log >/dev/null 2>&1
check "the stop writes no crash log" $? "$(head -n 5 "$dest/logs/"*_crash_vaviravozor.log 2>/dev/null)"
! grep -q '\[alert\] ORVEXSigner: ' "$dest/logs/error.log"; check "the stop raises no crash alert" $?

[ $fail = 0 ] && echo "signing test passed" || {
  echo "--- page"; echo "$dom"; echo "--- error.log"; tail -n 20 "$dest/logs/error.log"; }
exit $fail
