#!/usr/bin/env bash
# The installed panel (its scripted build), local server and request process with the property file's key
# file empty or cut short: the server starts, the panel starts (its settings at their defaults) and logs
# why its settings could not be read; the request process answers and runs on.
# Usage: broken_keys_test.sh SOURCE_DIR BUILD_DIR SCRIPTED_PANEL   (as root; 77 = skipped)
set -uo pipefail
src=$1 build=$2 scripted=$3
. "$src/tests/e2e/harness.sh"

work=$(mktemp -d); chmod 755 "$work"; chown "$user" "$work"
keys="$home/.orvexsigner.keys"
# the test user's key file as it was: the tests that follow need a sound one
[ -e "$keys" ] && cp -p "$keys" "$work/keys.saved"
restore_keys() { rm -f "$keys"; [ ! -e "$work/keys.saved" ] || cp -p "$work/keys.saved" "$keys"; }
trap 'harness_cleanup; restore_keys; rm -rf "$work"' EXIT
panel="$app/Contents/MacOS/QSHControlPanel"
cp "$scripted" "$panel"; chown "$user" "$panel"
printf '%s\n' tick idle >"$work/script"; chmod 644 "$work/script"
until_true() {  # until_true SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done
}
ended() { ! alive "$1"; }
has_menu() { grep -q '^menu-enabled 1' "$work/state" 2>/dev/null; }
origin=(-H "Origin: https://bank.example")

for size in 40 0; do
  as_user sh -c "head -c $size /dev/zero >'$keys'; chmod 600 '$keys'"
  as_user "$dest/ORVEXSignerHost" -s stop
  until_true 20 test ! -e "$dest/nginx.pid"
  (cd / && as_user_clean "$dest/ORVEXSignerHost"); check "key file of $size bytes: the server starts" $?
  port=$(sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$dest/conf/nginx.conf"); url="https://$host:$port"
  until_true 20 sh -c "ss -ltnH 'sport = :$port' | grep -q ."
  rm -f "$work/state" "$dest/logs/panel.log"
  (cd / && exec runuser -u "$user" -- env -i PATH="$user_path" ORVEX_PANEL_SCRIPT="$work/script" \
     ORVEX_PANEL_STATE="$work/state" "$panel") &
  pid=$!
  until_true 60 has_menu; check "key file of $size bytes: the panel starts" $? "$(cat "$work/state" 2>/dev/null)"
  alive "$pid"; check "key file of $size bytes: and runs" $?
  grep -q ' \[error\] ORVEXSigner::instance: ' "$dest/logs/panel.log" 2>/dev/null
  check "key file of $size bytes: the cause is in the panel's log" $? "$(cat "$dest/logs/panel.log" 2>/dev/null)"
  (cd / && as_user_clean "$panel" --quit)
  until_true 20 ended "$pid"; check "key file of $size bytes: --quit ends it" $?
  wait "$pid" 2>/dev/null

  reply=$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
  [ "$(status "$reply")" = 200 ] && grep -q '"error"' <<<"$(body "$reply")"
  check "key file of $size bytes: the request process answers with an error" $? "$reply"
  [ -n "$(live_pids Vaviravozor)" ]; check "key file of $size bytes: and runs on" $?
done
ls "$dest/logs" | grep -q crash; [ $? != 0 ]; check "no crash log" $? "$(ls "$dest/logs")"

[ $fail = 0 ] && echo "broken key file test passed"
exit $fail
