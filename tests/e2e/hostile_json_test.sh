#!/usr/bin/env bash
# Installs the built system for the unprivileged test user and sends the local server requests a
# hostile page can make: JSON nested 200000 levels deep (in "params", around the request, at the
# depth the parser still takes) and a command number above 2^32 for the environment detector. The
# request process must answer each and keep running with its sessions.
# Usage: hostile_json_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no
. "$src/tests/e2e/harness.sh"

origin=(-H "Origin: https://bank.example")
out=$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
session=$(body "$out" | sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)","sessionId":"\1"}$/\1/p')
[[ -n $session ]]; check "session open" $? "$out"
vaviravozor=$(live_pids Vaviravozor | head -n 1)
[[ -n $vaviravozor ]]; check "the request process runs" $?

# levels of "[" around nothing, as a file the test user can read
nested() {
  python3 -c 'import sys; n = int(sys.argv[1]); sys.stdout.write(sys.argv[2] + "[" * n + "]" * n + sys.argv[3])' "$@" \
    >"$stage/nested.json"
  chmod a+r "$stage/nested.json"
}
nested 200000 "{\"sessionId\":\"$session\",\"params\":{\"type\":2,\"x\":" "}}"
out=$(call "${origin[@]}" --data-binary @"$stage/nested.json" "$url/v1/keystores/list")
[[ $(status "$out") == 200 && $(body "$out") == *'"code":202'* ]]
check "200000 nested arrays in params: 202" $? "$(head -c 300 <<<"$out")"
alive "$vaviravozor"; check "... and the request process lives on" $?
nested 200000 "" ""
out=$(call "${origin[@]}" --data-binary @"$stage/nested.json" "$url/v1/session/ping")
[[ $(status "$out") == 200 && $(body "$out") == *'"code":202'* ]]
check "a body of 200000 nested arrays: 202" $? "$(head -c 300 <<<"$out")"
# 62 levels inside "params": 64 with the request and params objects, which every command takes
nested 62 "{\"sessionId\":\"$session\",\"params\":{\"x\":" "}}"
out=$(call "${origin[@]}" --data-binary @"$stage/nested.json" "$url/v1/session/ping")
[[ $(status "$out") == 200 && $(body "$out") != *'"error"'* ]]
check "nesting at the limit still passes" $? "$out"

out=$(call "${origin[@]}" -d "{\"sessionId\":\"$session\",\"params\":{\"commandIds\":[4294967297]}}" \
  "$url/v1/environment")
[[ $(body "$out") == *'"code":201'* && $(body "$out") != *'"1":'* ]]
check "command number 2^32 + 1 for the detector: 201, not number 1" $? "$out"

out=$(call "${origin[@]}" -d "{\"params\":{},\"sessionId\":\"$session\"}" "$url/v1/session/ping")
[[ $(status "$out") == 200 && $(body "$out") != *'"error"'* ]]; check "the session outlived all of it" $? "$out"
[[ $(live_pids Vaviravozor | head -n 1) == "$vaviravozor" ]]; check "the same request process answers" $?
crashes=$(find "$dest/logs" -name '*crash*' 2>/dev/null)
[[ -z $crashes ]]; check "no crash log" $? "$crashes"

[ $fail = 0 ] && echo "hostile JSON test passed"
exit $fail
