#!/usr/bin/env bash
# One page's heavy requests must not make every other page wait: while a page sends four 64 MiB
# "/digest" requests at once, it has one large body in flight and its further ones are answered busy
# from their headers (their bodies never read); another site's "/session/open" waits behind one large
# body at most, and no worker of the server grows beyond a small multiple of the body.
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

# a 64 MiB request: hexadecimal data
python3 - "$stage/heavy.json" "$evil_session" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write('{"sessionId":"%s","params":{"data":"' % sys.argv[2])
    chunk = "0123456789abcdef" * 4096
    for _ in range(64 * 1024 * 1024 // len(chunk)):
        out.write(chunk)
    out.write('"}}')
PY
chmod a+r "$stage/heavy.json"
size=$(stat -c %s "$stage/heavy.json")
(( size > 64 * 1024 * 1024 )); check "the heavy request is $size bytes" $?

for i in 1 2 3 4; do
  ( started=$(millis)
    out=$(curl_as "$user" --max-time 280 "${evil[@]}" -H 'Expect:' --data-binary @"$stage/heavy.json" "$url/v1/digest")
    echo "$(( $(millis) - started )) $(status "$out") $(body "$out" | head -c 300)" >"$stage/heavy.$i" ) &
  harness_pids+=($!)
  heavy+=($!)
done
# the other site asks again and again while the heavy ones are in flight: the longest wait counts
longest=0 opened=0 asked=0
while :; do
  running=0
  for pid in "${heavy[@]}"; do alive "$pid" && running=1; done
  (( running )) || break
  started=$(millis)
  out=$(call "${bank[@]}" -d '{"params":{}}' "$url/v1/session/open")
  took=$(( $(millis) - started ))
  asked=$((asked + 1))
  (( took > longest )) && longest=$took
  [[ $(status "$out") == 200 && $(body "$out") =~ \"result\":\"[0-9a-fA-F]{32}\" ]] && opened=$((opened + 1))
  sleep 0.5
done
for pid in "${heavy[@]}"; do wait "$pid"; done
(( asked > 0 && opened == asked ))
check "another site's sessions open while the heavy requests are in flight ($opened of $asked)" $?
# one 64 MiB body holds the request process for about 2 to 3 s on the 8-core build machine with
# other builds running (its hand-over in 511-byte messages, its text read twice, its data decoded
# and hashed); it held it for 5 to 10 s while the request's JSON went through the JSON library's
# reader and writer three times and was copied six times, and four bodies took 17.7 to 49 s
(( longest < 10000 )); check "... each behind one large body at most (longest ${longest} ms)" $?

busy=0 served=0
for i in 1 2 3 4; do
  cat "$stage/heavy.$i"; echo
  read -r _ code rest <"$stage/heavy.$i"
  if [[ $code == 200 && $rest == *'"code":202'* && ( $rest == *'large request of this site'* \
        || $rest == *'большой запрос этого сайта'* ) ]]; then
    busy=$((busy + 1))
  elif [[ $code == 200 && $rest == *'"sessionId"'* ]]; then
    served=$((served + 1))
  fi
done
(( served >= 1 && busy >= 2 && served + busy == 4 ))
check "the page has one large body in flight at a time; the others are answered busy ($served served, $busy busy)" $?

# the workers' peak memory (VmHWM): a small multiple of the 64 MiB body, not one per request; the
# body is held where the server read it, as the parsed request and as the request process's text
# (about 200 MiB; 373 MiB while the worker also copied it three times)
peak=0
for pid in $(pgrep -u "$user" -f '^nginx: worker process'); do
  kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
  (( ${kb:-0} > peak )) && peak=$kb
done
echo "largest worker peak: $((peak / 1024)) MiB"
(( peak > 0 && peak < 5 * 64 * 1024 )); check "no worker's memory grew beyond five times the body ($((peak / 1024)) MiB)" $?

[ $fail = 0 ] && echo "heavy requests test passed" || { echo "--- error.log"; tail -n 30 "$dest/logs/error.log"; }
exit $fail
