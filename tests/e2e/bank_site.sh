# Sourced after tests/e2e/harness.sh: the bank's web server, serving one page under the bank's own
# host name over HTTPS, and headless Chromium, as the test user, loading it.
# Before sourcing: bank_page (the page's source; "SERVER_ORIGIN" in it becomes the local server's
# host and port). After: bank_host, bank_port, site, load_page.
bank_host=bank.orvex-test.example

free_port() {
  for p in $(seq 18443 18543); do
    ss -ltnH "sport = :$p" | grep -q . || { echo "$p"; return; }
  done
}
spki() {  # the base64 SHA-256 of a certificate's public key, as Chromium pins it
  openssl x509 -in "$1" -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary | base64
}

site=$stage/site; mkdir -p "$site"
bank_port=$(free_port)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=$bank_host" \
  -addext "subjectAltName=DNS:$bank_host" -keyout "$site/bank.key" -out "$site/bank.crt" 2>/dev/null
sed "s|SERVER_ORIGIN|$host:$port|" "$bank_page" >"$site/page.html"
chmod -R a+rX "$site"
(cd "$site" && exec openssl s_server -quiet -WWW -accept "127.0.0.1:$bank_port" -cert bank.crt -key bank.key \
  </dev/null >/dev/null 2>&1) &
harness_pids+=($!)
for _ in $(seq 50); do ss -ltnH "sport = :$bank_port" | grep -q . && break; sleep 0.1; done

# load_page [FRAGMENT]: prints the page's DOM once its scripts have run. The local server's name is
# mapped to 127.0.0.1 unless server_mapped=no: the browser then resolves it itself, as names under
# .localhost are resolved (to ::1 first, then 127.0.0.1).
load_page() {
  local fragment=${1:-} profile rules="MAP $bank_host 127.0.0.1"
  [ "${server_mapped:-yes}" = no ] || rules="MAP $host 127.0.0.1, $rules"
  profile=$(runuser -u "$user" -- mktemp -d)
  runuser -u "$user" -- timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic \
    --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" \
    --host-resolver-rules="$rules" \
    --ignore-certificate-errors-spki-list="$(spki "$dest/conf/ca.crt"),$(spki "$dest/conf/server.crt"),$(spki "$site/bank.crt")" \
    --virtual-time-budget=30000 --dump-dom "https://$bank_host:$bank_port/page.html${fragment:+#$fragment}" 2>/dev/null
  rm -rf "$profile"
}
