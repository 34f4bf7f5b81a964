#!/usr/bin/env bash
# The desktop session's variables on their way to the server's workers and the request process:
# a locale variable too long for the server's configuration is left out and the server starts all
# the same; the session's proxy variables reach the request process without the proxy's user name
# and password, and its device fingerprint follows them (the network part's digest changes with the
# proxy and only with it).
# Usage: session_env_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no
long_lang=$(head -c 5000 /dev/zero | tr '\0' a)
proxy_session=(DISPLAY=:97 LANG="$long_lang" http_proxy=http://bob:s3cret@proxy.example:3128/
               no_proxy=localhost,.bank.example)
harness_session=("${proxy_session[@]}")
. "$src/tests/e2e/harness.sh"

env_file="$dest/conf/env/$(id -u "$user").conf"
# 1. the start went through (the harness fails otherwise) with the long LANG left out
[ "$(cat "$env_file")" = "$(printf 'env DISPLAY=:97;\nenv http_proxy=http://proxy.example:3128/;\nenv no_proxy=localhost,.bank.example;')" ]
check "the env file: no LANG of 5000 characters, the proxy without its credentials" $? "$(head -c 300 "$env_file")"

origin=(-H "Origin: https://bank.example")
fingerprint() {  # the fingerprint's digests, one a line
  local session out
  session=$(body "$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")" |
    sed -n 's/^{"result":"\([0-9A-F]\{32\}\)".*/\1/p')
  out=$(call "${origin[@]}" -d "{\"params\":{\"commandIds\":[12]},\"sessionId\":\"$session\"}" "$url/v1/environment")
  body "$out" | python3 -c 'import json, sys; print("\n".join(json.load(sys.stdin)["result"]["12"]["DFP"]))'
}
restart() {  # restart VAR=VALUE...: the launcher, started in that session
  as_user "$dest/ORVEXSignerHost" -s stop
  for _ in $(seq 100); do
    [ ! -e "$dest/nginx.pid" ] && [ -z "$(live_pids Vaviravozor)" ] && break
    sleep 0.1
  done
  as_user_clean "$@" "$dest/ORVEXSignerHost" >/dev/null 2>&1 || { tail "$dest/logs/error.log"; echo "FAIL server start"; exit 1; }
  port=$(sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$dest/conf/nginx.conf")
  url="https://$host:$port"
  for _ in $(seq 50); do ss -ltnH "sport = :$port" | grep -q . && break; sleep 0.1; done
}

with_proxy=$(fingerprint)
[ "$(grep -c . <<<"$with_proxy")" = 5 ]; check "the fingerprint has its five digests" $? "$with_proxy"
# 2. the request process has the proxy, without the password
vaviravozor=$(live_pids Vaviravozor | head -n 1)
environment=$(tr '\0' '\n' <"/proc/$vaviravozor/environ")
grep -qx 'http_proxy=http://proxy.example:3128/' <<<"$environment" && grep -qx 'no_proxy=localhost,.bank.example' <<<"$environment"
check "the request process gets the session's proxy" $? "$environment"
! grep -rq s3cret "$dest/conf" && ! grep -q s3cret <<<"$environment"
check "the proxy's password stays in the session" $?

# 3. without the proxy only the network part changes; with it again the fingerprint is as before
restart DISPLAY=:97
without_proxy=$(fingerprint)
differing=$(diff <(echo "$with_proxy") <(echo "$without_proxy") | grep -c '^<')
[[ $differing == 1 && $(sed -n 3p <<<"$with_proxy") != $(sed -n 3p <<<"$without_proxy") ]]
check "without the proxy the network part's digest alone changes" $? "$with_proxy / $without_proxy"
restart "${proxy_session[@]}"
[ "$(fingerprint)" = "$with_proxy" ]; check "with the proxy again the fingerprint is as before" $?

[ $fail = 0 ] && echo "session env test passed"
exit $fail
