#!/usr/bin/env bash
# Headless Chromium, as the test user, loads a bank page served under the bank's own host name;
# the page opens a session with the local server through fetch() and through the hidden-frame
# transport, and both answers appear in the page; also with the server's name resolved by the
# browser itself (::1 first), where another user cannot take the server's port on ::1.
# Usage: browser_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
. "$src/tests/e2e/harness.sh"
bank_page=$src/tests/e2e/browser/bank-page.html
. "$src/tests/e2e/bank_site.sh"

# the request process is started by the first request: the page meets a running one
call -H "Origin: https://$bank_host:$bank_port" -d '{"params":{}}' "$url/v1/session/open" >/dev/null
dom=$(load_page)
# The headless browser now and then dumps the page before both answers are in; one more load tells
# a slow browser from a server that does not answer (the first page is shown for the record).
if ! grep -q 'fetch: {' <<<"$dom" || ! grep -q 'frame: {' <<<"$dom"; then
  echo "note: the first page load showed: $(grep -o -E '(fetch|frame)[^<]*' <<<"$dom" | tr '\n' ' ')"
  dom=$(load_page)
fi

fetched=$(grep -o 'fetch: .*' <<<"$dom" | head -n 1)
[[ $fetched =~ ^fetch:\ \{\"result\":\"([0-9A-F]{32})\",\"sessionId\":\"([0-9A-F]{32})\"\} && \
   ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]]
check "fetch() opens a session" $? "$fetched"
framed=$(grep -o 'frame: .*' <<<"$dom" | head -n 1)
[[ $framed =~ ^frame:\ \{\"result\":\"([0-9A-F]{32})\",\"sessionId\":\"([0-9A-F]{32})\"\} && \
   ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" && $framed != "${fetched/fetch:/frame:}" ]]
check "the hidden-frame transport opens a session" $? "$framed"
echo "$fetched"
echo "$framed"

# The browser without the name mapped: it reaches the server on ::1 first. Another user (root here)
# cannot take the server's port on ::1, and the page opens its session with the user's own server.
if grep -q '^00000000000000000000000000000001 ' /proc/net/if_inet6 2>/dev/null; then
  taken=$(timeout 5 openssl s_server -accept "[::1]:$port" -cert "$site/bank.crt" -key "$site/bank.key" \
    -naccept 1 </dev/null 2>&1)
  [[ $taken == *"Address already in use"* ]]; check "another user cannot take [::1]:$port from the server" $? "$taken"
  server_mapped=no
  dom=$(load_page)
  unmapped=$(grep -o 'fetch: .*' <<<"$dom" | head -n 1)
  [[ $unmapped =~ ^fetch:\ \{\"result\":\"([0-9A-F]{32})\",\"sessionId\":\"([0-9A-F]{32})\"\} ]]
  check "without the name mapped the page opens a session with the user's server" $? "$unmapped"
  echo "$unmapped"
fi
[ $fail = 0 ] && echo "browser test passed" || { echo "--- page"; echo "$dom"; echo "--- error.log"; tail -n 20 "$dest/logs/error.log"; }
exit $fail
