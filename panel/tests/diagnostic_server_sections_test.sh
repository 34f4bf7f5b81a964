#!/usr/bin/env bash
# The diagnostic text's crypto-type and reader sections as the panel writes them into info.log, from
# the real core library of a test installation with its server running, as the unprivileged test user:
# "cryptopro" with the CSP stand-in installed, and the readers opensc-tool lists through the same pcscd.
# Runs inside run-with-vpcd.sh (PCSCLITE_CSOCK_NAME names its private pcscd).
# Usage: diagnostic_server_sections_test.sh SOURCE_DIR BUILD_DIR PROBE CORE STAND_IN_DIR CSP_DIR
#   CORE: a core library that looks for the CSP in CSP_DIR; STAND_IN_DIR: the built CSP stand-in.
# (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2 probe=$3 core=$4 stand_in=$5 csp_dir=$6

# the readers as opensc-tool shows them, read from the column under "Name"
readers=$(opensc-tool --list-readers 2>/dev/null |
  awk '/^Nr\./ {column = index($0, "Name")} column && /^[0-9]/ {print substr($0, column)}')
[ "$(grep -c . <<<"$readers")" = 2 ] || { echo "FAIL opensc-tool lists no two readers: $readers"; exit 1; }

# the test user reaches the private pcscd's socket through the folders run-with-vpcd made for root
socket_dir=$(dirname "$PCSCLITE_CSOCK_NAME")
chmod o+x "$(dirname "$socket_dir")" "$socket_dir"

ORVEX_E2E_CORE=$core
harness_panel=no
. "$src/tests/e2e/harness.sh"
trap 'rm -rf "$csp_dir"; harness_cleanup' EXIT

# the CSP stand-in, where this test's core library looks for the CSP
rm -rf "$csp_dir"
mkdir -p "$csp_dir"
for name in libcapi10.so libcapi20.so librdrsup.so; do cp "$stand_in/$name" "$csp_dir/"; done
chmod -R a+rX "$csp_dir"

# one section of the text: its lines after the heading, up to the blank line that ends it
section() {  # section TEXT HEADING
  local text=${1//$'\r'/}
  awk -v heading="$2" '$0 == heading {inside = 1; next} inside && $0 == "" {exit} inside {sub(/^    /, ""); print}' <<<"$text"
}

# what the server itself answers: the crypto types, each one's short name and a CSP's version
origin=(-H "Origin: https://bank.example" -H 'Content-Type: application/json')
server_command() {  # server_command PATH PARAMS: the answer's result as JSON
  local curl_out
  curl_out=$(call "${origin[@]}" -d "{\"params\":$2,\"sessionId\":\"$session\"}" "$url/v1$1")
  body "$curl_out" | jq -c .result
}
session=$(body "$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")" | jq -r .result)
types=$(server_command /cryptotypes/list '{}')
jq -e 'index("cryptopro") != null' <<<"$types" >/dev/null; check "the server lists cryptopro" $? "$types"
expected_names=
for type in $(jq -r '.[]' <<<"$types"); do
  name=$(server_command /cryptotype/info "{\"cryptoType\":\"$type\"}" | jq -r .shortName)
  case $type in
    cryptopro|signalcom|vipnet) name+=" $(server_command /cryptotype/version "{\"cryptoType\":\"$type\"}" | jq -r .)" ;;
  esac
  expected_names+=${expected_names:+$'\n'}$name
done

out=$(cd / && as_user "$probe" body 2>&1)
crypto=$(section "$out" "Available crypto types:")
[ -n "$crypto" ] && [ "$crypto" = "$expected_names" ]
check "the crypto types as the server names them" $? "got '$crypto', expected '$expected_names'"
[[ $out == *$'Available crypto types:\r\n    '*$'\r\n\r\nList readers:\r\n'* ]]
check "the sections in order, CRLF-framed" $? "$out"
got=$(section "$out" "List readers:")
[ "$got" = "$readers" ]; check "the readers opensc-tool lists" $? "got '$got', expected '$readers'"

# without the stand-in the CSP's name is gone from the section
cryptopro_name=$(server_command /cryptotype/info '{"cryptoType":"cryptopro"}' | jq -r .shortName)
rm -rf "$csp_dir"
out=$(cd / && as_user "$probe" body 2>&1)
! section "$out" "Available crypto types:" | grep -qF "$cryptopro_name"
check "no CSP name without the CSP" $? "$out"

[ $fail = 0 ] && echo "diagnostic server sections test passed"
exit $fail
