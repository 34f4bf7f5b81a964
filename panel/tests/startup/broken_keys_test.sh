#!/usr/bin/env bash
# The installed panel (its scripted build), local server and request process with the property file's key
# file empty or cut short: the key file is moved aside with the property file and new keys are made, the
# server and the panel start, the core library's log and the panel's information tab say what happened,
# and pages open sessions again.
# Usage: broken_keys_test.sh SOURCE_DIR BUILD_DIR SCRIPTED_PANEL   (as root; 77 = skipped)
set -uo pipefail
src=$1 build=$2 scripted=$3
. "$src/tests/e2e/harness.sh"

work=$(mktemp -d); chmod 755 "$work"; chown "$user" "$work"
keys="$home/.orvexsigner.keys"
properties="$home/.orvexsigner"
# the test user's key file and the property file it enciphers as they were: the tests that follow need
# a sound pair, and a damaged key file is moved aside with the property file
[ -e "$keys" ] && cp -p "$keys" "$work/keys.saved"
[ -e "$properties" ] && cp -p "$properties" "$work/properties.saved"
restore_keys() {
  rm -f "$keys" "$keys.lock" "$home"/.orvexsigner*.damaged-*
  [ ! -e "$work/keys.saved" ] || cp -p "$work/keys.saved" "$keys"
  [ ! -e "$work/properties.saved" ] || cp -p "$work/properties.saved" "$properties"
}
trap 'harness_cleanup; restore_keys; rm -rf "$work"' EXIT
panel="$app/Contents/MacOS/QSHControlPanel"
cp "$scripted" "$panel"; chown "$user" "$panel"
printf '%s\n' tick "menu 0" tick idle >"$work/script"; chmod 644 "$work/script"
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
  grep -q ' \[error\] security::installationKeys: the installation key file ' "$dest/logs/core.log" 2>/dev/null
  check "key file of $size bytes: the core library's log says what happened" $? "$(cat "$dest/logs/core.log" 2>/dev/null)"
  until_true 20 grep -q '^widget 33 .*text=.*[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\} [0-9:]\{5\} UTC' "$work/state"
  check "key file of $size bytes: the information tab tells of the renewal" $? "$(grep '^widget 33' "$work/state")"
  (cd / && as_user_clean "$panel" --quit)
  until_true 20 ended "$pid"; check "key file of $size bytes: --quit ends it" $?
  wait "$pid" 2>/dev/null

  reply=$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
  [ "$(status "$reply")" = 200 ] && grep -Eq '"result":"[0-9A-F]{32}"' <<<"$(body "$reply")"
  check "key file of $size bytes: sessions open" $? "$reply"
  [ "$(stat -c %s "$keys")" = 112 ]; check "key file of $size bytes: new keys were made" $?
  [ -n "$(live_pids Vaviravozor)" ]; check "key file of $size bytes: and runs on" $?
done
[ "$(ls -a "$home" | grep -c '^\.orvexsigner\.keys\.damaged-')" = 2 ]
check "both damaged key files were kept" $? "$(ls -a "$home")"
ls "$dest/logs" | grep -q crash; [ $? != 0 ]; check "no crash log" $? "$(ls "$dest/logs")"

[ $fail = 0 ] && echo "broken key file test passed"
exit $fail
