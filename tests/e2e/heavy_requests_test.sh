#!/usr/bin/env bash
# One page's heavy requests must not make every other page wait: while a page sends four 64 MiB
# "/digest" requests at once, it has one large body in flight and its further ones are answered busy
# from their headers (their bodies never read); another site's "/session/open" is answered within
# seconds, and no worker of the server grows beyond a small multiple of the body.
# Usage: heavy_requests_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no
. "$src/tests/e2e/harness.sh"

millis() { date +%s%3N; }
evil=(-H "Origin: https://evil.example")
bank=(-H "Origin: https://bank.example")
evil_session=$(body "$(call "${evil[@]}" -d '{"params":{}}' "$url/v1/session/open")" |
  sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)".*/\1/p')
[ -n "$evil_session" ]; check "the heavy page opens its session" $?

# a 64 MiB request: hexadecimal data of 32 MiB
python3 - "$stage/heavy.json" "$evil_session" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write('{"sessionId":"%s","params":{"data":"' % sys.argv[2])
    chunk = "0123456789abcdef" * 4096
    for _ in range(64 * 1024 * 1024 // len(chunk) // 2):
        out.write(chunk)
    out.write('"}}')
PY
chmod a+r "$stage/heavy.json"
size=$(stat -c %s "$stage/heavy.json")
(( size > 32 * 1024 * 1024 )); check "the heavy request is $size bytes" $?

for i in 1 2 3 4; do
  ( started=$(millis)
    out=$(curl_as "$user" --max-time 280 "${evil[@]}" -H 'Expect:' --data-binary @"$stage/heavy.json" "$url/v1/digest")
    echo "$(( $(millis) - started )) $(status "$out") $(body "$out" | head -c 300)" >"$stage/heavy.$i" ) &
  harness_pids+=($!)
  heavy+=($!)
done
# the other site asks while the heavy ones are in flight
sleep 1
started=$(millis)
out=$(call "${bank[@]}" -d '{"params":{}}' "$url/v1/session/open")
took=$(( $(millis) - started ))
[[ $(status "$out") == 200 && $(body "$out") =~ \"result\":\"[0-9a-fA-F]{32}\" ]]
check "another site's session opens while the heavy requests are in flight" $? "$out"
(( took < 10000 )); check "... within seconds (${took} ms; 17.7 s before the bound)" $?
for pid in "${heavy[@]}"; do wait "$pid"; done

busy=0 served=0
for i in 1 2 3 4; do
  cat "$stage/heavy.$i"; echo
  if grep -q '"code":202' "$stage/heavy.$i" && grep -q 'large request of this site' "$stage/heavy.$i"; then
    busy=$((busy + 1))
  elif grep -q '"result":"' "$stage/heavy.$i"; then
    served=$((served + 1))
  fi
done
(( served >= 1 && busy >= 2 && served + busy == 4 ))
check "the page has one large body in flight at a time; the others are answered busy ($served served, $busy busy)" $?

# the workers' peak memory (VmHWM): a small multiple of the 64 MiB body, not one per request
peak=0
for pid in $(pgrep -u "$user" -f 'ORVEXSignerHost: worker process'); do
  kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
  (( ${kb:-0} > peak )) && peak=$kb
done
echo "largest worker peak: $((peak / 1024)) MiB"
(( peak > 0 && peak < 10 * 64 * 1024 )); check "no worker's memory grew beyond ten times the body ($((peak / 1024)) MiB)" $?

[ $fail = 0 ] && echo "heavy requests test passed" || { echo "--- error.log"; tail -n 30 "$dest/logs/error.log"; }
exit $fail
