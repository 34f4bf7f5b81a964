#!/usr/bin/env bash
# A settings file damaged on the disk (512 bytes of its middle zeroed, as a lost sector leaves it)
# stops nothing: after the next start a page opens its session, asks "/info" and stores a property;
# the damaged file is kept aside byte for byte and the core library's log says so; what was stored then
# is there after one more start.
# Usage: damaged_settings_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no
. "$src/tests/e2e/harness.sh"

origin=(-H "Origin: https://bank.example")
open_session() {
  body "$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")" | sed -n 's/^{"result":"\([0-9A-F]\{32\}\)".*/\1/p'
}
stop() {
  as_user "$dest/ORVEXSignerHost" -s stop
  for _ in $(seq 100); do
    [ ! -e "$dest/nginx.pid" ] && [ -z "$(live_pids Vaviravozor)" ] && break
    sleep 0.1
  done
}
start() {
  as_user_clean "$dest/ORVEXSignerHost" >/dev/null 2>&1 || { tail "$dest/logs/error.log"; echo "FAIL server start"; exit 1; }
  port=$(sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$dest/conf/nginx.conf")
  url="https://$host:$port"
  for _ in $(seq 50); do ss -ltnH "sport = :$port" | grep -q . && break; sleep 0.1; done
}
kept_aside() { find "$home" -maxdepth 1 -name '.orvexsigner.undecipherable-*' | sort; }
trap 'rm -f "$home"/.orvexsigner.undecipherable-*; harness_cleanup' EXIT

# a settings file of a few KiB: the installation id and a page's properties
[ -n "$(open_session)" ]; check "a session opens on the fresh installation" $?
big=$(head -c 3000 /dev/zero | tr '\0' x)
out=$(call "${origin[@]}" -d "{\"params\":{\"properties\":[{\"key\":\"big\",\"value\":\"$big\"}]}}" "$url/v1/properties/set")
[ "$(body "$out")" = '{"result":{}}' ]; check "a property is stored" $? "$out"

stop
size=$(stat -c %s "$home/.orvexsigner")
dd if=/dev/zero of="$home/.orvexsigner" bs=1 seek=$((size / 2 - 256)) count=512 conv=notrunc status=none
cp "$home/.orvexsigner" "$stage/damaged"
start

session=$(open_session)
[ -n "$session" ]; check "a session opens after the damage" $?
out=$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/info")
[[ $(body "$out") =~ \"id\":\"[0-9A-F]{64}\" ]]; check "/info answers with an installation id" $? "$out"
out=$(call "${origin[@]}" -d '{"params":{"properties":[{"key":"after","value":"kept"}]}}' "$url/v1/properties/set")
[ "$(body "$out")" = '{"result":{}}' ]; check "a property is stored after the damage" $? "$out"
aside=$(kept_aside)
[ "$(wc -l <<<"$aside")" = 1 ] && [ -n "$aside" ] && cmp -s "$aside" "$stage/damaged"
check "the damaged file is kept aside byte for byte" $? "$aside"
grep -q "\[error\] client_prop: the property file \"$home/.orvexsigner\" ($size bytes) could not be deciphered" \
  "$dest/logs/core.log"
check "the core library's log says so" $? "$(tail -n 3 "$dest/logs/core.log" 2>/dev/null)"

stop; start
[ -n "$(open_session)" ]; check "a session opens after one more start" $?
out=$(call "${origin[@]}" -d '{"params":{"keys":["after","big"]}}' "$url/v1/properties/get")
[ "$(body "$out")" = '{"result":["kept",null]}' ]; check "what was stored after the damage is there" $? "$out"
[ "$(kept_aside)" = "$aside" ]; check "nothing more is kept aside" $? "$(kept_aside)"

[ $fail = 0 ] && echo "damaged settings test passed"
exit $fail
