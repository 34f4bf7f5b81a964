#!/usr/bin/env bash
# Headless Chromium, as the test user, loads a bank page served under the bank's own host name;
# the page opens a session with the local server through fetch() and through the hidden-frame
# transport, and both answers appear in the page.
# Usage: browser_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
. "$src/tests/e2e/harness.sh"
bank_host=bank.orvex-test.example

free_port() {
  for p in $(seq 18443 18543); do
    ss -ltnH "sport = :$p" | grep -q . || { echo "$p"; return; }
  done
}
spki() {  # the base64 SHA-256 of a certificate's public key, as Chromium pins it
  openssl x509 -in "$1" -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary | base64
}

# the bank's web server: the page, under the bank's host name, over HTTPS
site=$stage/site; mkdir -p "$site"
bank_port=$(free_port)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=$bank_host" \
  -addext "subjectAltName=DNS:$bank_host" -keyout "$site/bank.key" -out "$site/bank.crt" 2>/dev/null
sed "s|SERVER_ORIGIN|$host:$port|" "$src/tests/e2e/browser/bank-page.html" >"$site/page.html"
chmod -R a+rX "$site"
(cd "$site" && exec openssl s_server -quiet -WWW -accept "127.0.0.1:$bank_port" -cert bank.crt -key bank.key \
  </dev/null >/dev/null 2>&1) &
harness_pids+=($!)
for _ in $(seq 50); do ss -ltnH "sport = :$bank_port" | grep -q . && break; sleep 0.1; done

# the request process is started by the first request: the page meets a running one
call -H "Origin: https://$bank_host:$bank_port" -d '{"params":{}}' "$url/v1/session/open" >/dev/null
load_page() {  # prints the page's DOM once its scripts have run
  local profile
  profile=$(runuser -u "$user" -- mktemp -d)
  runuser -u "$user" -- timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic \
    --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" \
    --host-resolver-rules="MAP $host 127.0.0.1, MAP $bank_host 127.0.0.1" \
    --ignore-certificate-errors-spki-list="$(spki "$dest/conf/ca.crt"),$(spki "$dest/conf/server.crt"),$(spki "$site/bank.crt")" \
    --virtual-time-budget=30000 --dump-dom "https://$bank_host:$bank_port/page.html" 2>/dev/null
  rm -rf "$profile"
}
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
