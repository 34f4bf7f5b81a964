#!/usr/bin/env bash
# A full home: with the test user's home on a small file system of the test's own, filled to its last
# block and its last file while the server runs, the pages' requests that need no disk still work
# (session open and ping, property reads, information), and a property write answers that the disk is
# full, in the user's language; also after the request process was killed and started anew on the
# full disk. Once room is made, properties are written again.
# Usage: full_home_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root to mount a file system as the test user's home"; exit 77
fi
# the whole test in a mount namespace of its own: the small file system goes with it
if [ -z "${ORVEX_FULL_HOME_INSIDE:-}" ]; then
  exec env ORVEX_FULL_HOME_INSIDE=1 unshare --mount --propagation private "$0" "$@"
fi
"$src/scripts/setup-test-user.sh"
test_user=${ORVEX_TEST_USER:-orvextest}
test_home=$(getent passwd "$test_user" | cut -d: -f6)
mount -t tmpfs -o "size=1g,mode=0700,uid=$(id -u "$test_user"),gid=$(id -g "$test_user")" tmpfs "$test_home" ||
  { echo "SKIP: no tmpfs could be mounted"; exit 77; }
harness_panel=no
. "$src/tests/e2e/harness.sh"

bank=(-H "Origin: https://bank.example")
shop=(-H "Origin: https://shop.example")
session_of() { body "$1" | sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)".*/\1/p'; }
disk_full() { [[ $1 == *'"error":'* && ( $1 == *'The disk is full'* || $1 == *'Диск заполнен'* ) ]]; }

# in use before the disk fills: a session and a property of the bank
bank_session=$(session_of "$(call "${bank[@]}" -d '{"params":{}}' "$url/v1/session/open")")
[ -n "$bank_session" ]; check "the bank opens a session while there is room" $?
out=$(call "${bank[@]}" -d '{"params":{"properties":[{"key":"k","value":"before"}]}}' "$url/v1/properties/set")
[ "$(body "$out")" = '{"result":{}}' ]; check "a property is stored while there is room" $? "$out"

# the disk fills: to its last block, then to its last file
used=$(df --output=used -k "$home" | tail -n 1)
files=$(df --output=iused "$home" | tail -n 1)
mount -o "remount,size=$((used + 1024))k,nr_inodes=$((files + 64))" "$home"
as_user dd if=/dev/zero of="$home/filler" bs=4k status=none 2>/dev/null
for n in $(seq 200); do as_user touch "$home/file$n" 2>/dev/null || break; done
as_user touch "$home/one-more" 2>/dev/null; [ $? != 0 ]; check "no file can be made in the home" $?
as_user dd if=/dev/zero of="$home/one-more-block" bs=4k count=1 status=none 2>/dev/null; [ $? != 0 ]
check "no block can be written in the home" $?

full_disk_requests() {  # full_disk_requests WHEN
  local out shop_session
  out=$(call "${shop[@]}" -d '{"params":{}}' "$url/v1/session/open")
  shop_session=$(session_of "$out")
  [ -n "$shop_session" ]; check "$1: another site's session opens" $? "$out"
  out=$(call "${bank[@]}" -d "{\"sessionId\":\"$bank_session\",\"params\":{}}" "$url/v1/session/ping")
  [[ $(status "$out") == 200 && $(body "$out") != *'"error"'* ]]; check "$1: the bank's session answers a ping" $? "$out"
  out=$(call "${bank[@]}" -d '{"params":{"keys":["k"]}}' "$url/v1/properties/get")
  [ "$(body "$out")" = '{"result":["before"]}' ]; check "$1: a property is read" $? "$out"
  out=$(call "${shop[@]}" -d "{\"sessionId\":\"$shop_session\",\"params\":{}}" "$url/v1/info")
  [[ $(status "$out") == 200 && $(body "$out") == *'"result"'* ]]; check "$1: information is read" $? "$out"
  out=$(call "${bank[@]}" -d '{"params":{"properties":[{"key":"k","value":"after"}]}}' "$url/v1/properties/set")
  disk_full "$(body "$out")"; check "$1: a property write says that the disk is full" $? "$out"
  [[ $(body "$out") != *'flock'* ]]; check "$1: ... naming no lock" $? "$out"
}
full_disk_requests "on the full disk"

# the request process killed on the full disk: the next request starts it anew
for pid in $(live_pids Vaviravozor); do kill -KILL "$pid"; done
for _ in $(seq 50); do [ -z "$(live_pids Vaviravozor)" ] && break; sleep 0.1; done
bank_session=$(session_of "$(call "${bank[@]}" -d '{"params":{}}' "$url/v1/session/open")")
[ -n "$bank_session" ]; check "after a kill on the full disk, a session opens" $?
full_disk_requests "after the kill"

# room again
rm -f "$home/filler" "$home"/file*
out=$(call "${bank[@]}" -d '{"params":{"properties":[{"key":"k","value":"after"}]}}' "$url/v1/properties/set")
[ "$(body "$out")" = '{"result":{}}' ]; check "with room again, a property is stored" $? "$out"
out=$(call "${bank[@]}" -d '{"params":{"keys":["k"]}}' "$url/v1/properties/get")
[ "$(body "$out")" = '{"result":["after"]}' ]; check "... and read back" $? "$out"

[ $fail = 0 ] && echo "full home test passed" || { echo "--- error.log"; tail -n 30 "$dest/logs/error.log"; }
exit $fail
