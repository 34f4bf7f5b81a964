#!/usr/bin/env bash
# A reinstallation (the installation folder removed and installed anew, its server started again) while
# the request process is busy with a request must leave one request process: the old one, which finds
# the new server running, leaves the new folder to the request process the new server starts instead of
# serving it beside it with the old installation's code, sessions and files.
# Runs with the front's stand-in core.
# Usage: reinstall_test.sh SOURCE_DIR BUILD_DIR STAND_IN_CORE   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
ORVEX_E2E_CORE=$3
harness_panel=no
. "$src/tests/e2e/harness.sh"

bank=(-H "Origin: https://bank.example")
served() { [[ $(status "$1") == 200 && $(body "$1") == *'"result":{"origin":"https://bank.example"'* ]]; }
out=$(call "${bank[@]}" -d '{"params":{}}' "$url/v1/info2")
served "$out"; check "a request is served before the reinstallation" $? "$out"
old=$(live_pids Vaviravozor)
[ "$(wc -w <<<"$old")" = 1 ]; check "one request process runs ($old)" $?

# busy (stopped here, as a long request would hold it) while the installation is made anew
kill -STOP "$old"
as_user "$dest/ORVEXSignerHost" -s stop
for _ in $(seq 100); do [ -f "$dest/nginx.pid" ] || break; sleep 0.1; done
rm -rf "$dest"
as_user_clean "$stage/scripts/install-system.sh" --test-installation "$stage/build" >/dev/null
check "the system is installed anew" $?
start_output=$(as_user_clean "$dest/ORVEXSignerHost" 2>&1); check "its server starts" $? "$start_output"
port=$(sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$dest/conf/nginx.conf")
for _ in $(seq 50); do ss -ltnH "sport = :$port" | grep -q . && break; sleep 0.1; done
url="https://$host:$port"
kill -CONT "$old"

for round in 1 2 3; do
  out=$(call "${bank[@]}" -d '{"params":{}}' "$url/v1/info2")
  served "$out"; check "request $round after the reinstallation is served" $? "$out"
done
# large requests, each sent in many messages of its queue: two processes reading one queue would each
# take a part of them
python3 - "$stage/large.json" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write('{"params":{"data":"' + "ab" * (4 * 1024 * 1024) + '"}}')
PY
chmod a+r "$stage/large.json"
for round in 1 2; do
  for s in 1 2 3 4; do
    call -H "Origin: https://s$s.example" -H 'Expect:' --data-binary @"$stage/large.json" "$url/v1/digest" \
      >"$stage/large.$round.$s" &
  done
  wait
done
whole=0
for f in "$stage"/large.*.*; do
  [[ $(tail -n 1 "$f") == 200 && $(sed '$d' "$f") == *'"result":{"origin":"https://s'* ]] && whole=$((whole + 1))
done
[ $whole = 8 ]; check "eight large requests of four sites are each read whole ($whole of 8)" $? "$(sed '$d' "$stage"/large.1.1 | head -c 200)"
one=1
for _ in $(seq 100); do
  now=$(live_pids Vaviravozor)
  [ "$(wc -w <<<"$now")" = 1 ] && [ "$now" != "$old" ] && { one=0; break; }
  sleep 0.1
done
check "one request process is left, the new installation's ($(live_pids Vaviravozor | xargs))" $one
out=$(call "${bank[@]}" -d '{"params":{}}' "$url/v1/info2")
served "$out"; check "... and it serves" $? "$out"

[ $fail = 0 ] && echo "reinstall test passed" || { echo "--- error.log"; tail -n 30 "$dest/logs/error.log"; }
exit $fail
