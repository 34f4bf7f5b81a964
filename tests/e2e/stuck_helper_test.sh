#!/usr/bin/env bash
# A helper program that stops answering: gsettings (read for the proxy part of the device fingerprint)
# never ends, as a settings file on a dead network home makes it, in this test's own mount namespace. The
# fingerprint is answered as when gsettings is missing, within the helper's limit, and the stuck helper
# is ended; meanwhile another site's key-store list is answered; "-s stop" during such a hang ends the
# request process within seconds; after a start the service answers again.
# Usage: stuck_helper_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root"; exit 77; fi
if [ -z "${ORVEX_STUCK_HELPER_NAMESPACE:-}" ]; then
  exec env ORVEX_STUCK_HELPER_NAMESPACE=1 unshare --mount --propagation private -- "$0" "$@"
fi
# gsettings as the test wants it: missing (fails at once) until the file "hang" exists, then never
# ending; each start writes its process id
helper=$(mktemp -d)
chmod 755 "$helper"
install -m 666 /dev/null "$helper/started"
printf '#!/bin/sh\necho $$ >>"%s/started"\n[ -e "%s/hang" ] || exit 1\nexec sleep 100000\n' "$helper" "$helper" \
  >"$helper/gsettings"
chmod 755 "$helper/gsettings"
mount --bind "$helper/gsettings" /usr/bin/gsettings || { echo "FAIL no private gsettings"; exit 1; }
harness_panel=no
. "$src/tests/e2e/harness.sh"
trap 'harness_cleanup; rm -rf "$helper"' EXIT

millis() { date +%s%3N; }
bank=(-H "Origin: https://bank.example")
other=(-H "Origin: https://other.example")
open_session() {  # open_session ORIGIN-ARGS...
  body "$(call "$@" -d '{"params":{}}' "$url/v1/session/open")" | sed -n 's/^{"result":"\([0-9A-F]\{32\}\)".*/\1/p'
}
fingerprint() {  # fingerprint SESSION: the answer, then its status
  call "${bank[@]}" -d "{\"params\":{\"commandIds\":[12]},\"sessionId\":\"$1\"}" "$url/v1/environment"
}
digests() { body "$1" | python3 -c 'import json, sys; print(" ".join(json.load(sys.stdin)["result"]["12"]["DFP"]))' 2>/dev/null; }
started() { grep -c . "$helper/started"; }
wait_started() {  # wait_started COUNT: until gsettings was started more than COUNT times (at most 30 s)
  for _ in $(seq 300); do [ "$(started)" -gt "$1" ] && return 0; sleep 0.1; done
  return 1
}
request_process() { cat "$dest/tmp/.vaviravozor.lock" 2>/dev/null; }
# the core library's answer (without a card daemon the list may be its error)
answered() { [[ $(status "$1") == 200 && $(body "$1") == '{'*'"result":'* ]]; }

session=$(open_session "${bank[@]}")
other_session=$(open_session "${other[@]}")
[[ -n $session && -n $other_session ]]; check "sessions are opened" $?
missing=$(digests "$(fingerprint "$session")")
[ -n "$missing" ] && [ "$(started)" -gt 0 ]; check "the fingerprint with gsettings missing" $? "$missing"

# 1. gsettings hangs while the fingerprint is asked for; another site's key-store list is answered
touch "$helper/hang"
before=$(started)
asked=$(millis)
fingerprint "$session" >"$helper/answer" &
fingerprint_curl=$!
wait_started "$before"; check "gsettings hangs for the fingerprint" $?
list_asked=$(millis)
out=$(call "${other[@]}" -d "{\"params\":{},\"sessionId\":\"$other_session\"}" "$url/v1/keystores/list")
took=$(( $(millis) - list_asked ))
answered "$out" && (( took < 15000 ))
check "another site's key-store list is answered beside the stuck helper (${took} ms)" $? "$out"
wait "$fingerprint_curl"
answer=$(cat "$helper/answer")
took=$(( $(millis) - asked ))
[[ $(status "$answer") == 200 && $(digests "$answer") == "$missing" ]] && (( took < 15000 ))
check "the fingerprint is answered as with gsettings missing (${took} ms)" $? "$answer"
left=()
while read -r pid; do alive "$pid" && left+=("$pid"); done <"$helper/started"
[ ${#left[@]} = 0 ]; check "the stuck gsettings was ended" $? "${left[*]}"

# 2. the server stops while gsettings hangs: the request process ends within seconds
rp=$(request_process)
[ -n "$rp" ] && alive "$rp"; check "the request process runs ($rp)" $?
before=$(started)
fingerprint "$session" >/dev/null &
fingerprint_curl=$!
wait_started "$before"; check "gsettings hangs again" $?
as_user "$dest/ORVEXSignerHost" -s stop
stopped=$(millis)
for _ in $(seq 100); do alive "$rp" || break; sleep 0.1; done
took=$(( $(millis) - stopped ))
! alive "$rp"; check "the request process ends once the server stopped (${took} ms)" $?
wait "$fingerprint_curl"

# 3. a start mends the service
rm -f "$helper/hang"
as_user_clean "$dest/ORVEXSignerHost" >/dev/null 2>&1; check "the server starts again" $?
for _ in $(seq 50); do ss -ltnH "sport = :$port" | grep -q . && break; sleep 0.1; done
session=$(open_session "${bank[@]}")
out=$(call "${bank[@]}" -d "{\"params\":{},\"sessionId\":\"$session\"}" "$url/v1/keystores/list")
answered "$out"; check "after the start the service answers" $? "$out"
[ -n "$(request_process)" ] && [ "$(request_process)" != "$rp" ]
check "... from a new request process ($(request_process))" $?
exit $fail
