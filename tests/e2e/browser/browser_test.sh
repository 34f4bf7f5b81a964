#!/usr/bin/env bash
# Headless Chromium, as the test user, loads a bank page served under the bank's own host name;
# the page opens a session with the local server through fetch() and through the hidden-frame
# transport, and both answers appear in the page.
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
[ $fail = 0 ] && echo "browser test passed" || { echo "--- page"; echo "$dom"; echo "--- error.log"; tail -n 20 "$dest/logs/error.log"; }
exit $fail
