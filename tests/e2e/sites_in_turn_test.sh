#!/usr/bin/env bash
# Sites are served in turn: while four registrable domains keep 64 MiB "/digest" bodies going (each
# site one at a time, as the server allows), the bank's small requests are answered, each within a
# generous bound, not after every large body in flight.
# Usage: sites_in_turn_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no
. "$src/tests/e2e/harness.sh"

millis() { date +%s%3N; }
python3 - "$stage/heavy.data" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    chunk = "0123456789abcdef" * 4096
    for _ in range(64 * 1024 * 1024 // len(chunk)):
        out.write(chunk)
PY
sites=(heavy0.example heavy1.example heavy2.example heavy3.example)
for site in "${sites[@]}"; do
  session=$(body "$(call -H "Origin: https://$site" -d '{"params":{}}' "$url/v1/session/open")" |
    sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)".*/\1/p')
  { printf '{"sessionId":"%s","params":{"algorithmOid":"1.2.643.7.1.1.2.2","data":"' "$session"
    cat "$stage/heavy.data"; printf '"}}'; } >"$stage/$site.json"
done
chmod a+r "$stage"/*.json
rm -f "$stage/heavy.data"

# each site sends its large bodies one after the other until the bank is done
touch "$stage/going"
for site in "${sites[@]}"; do
  ( while [ -e "$stage/going" ]; do
      out=$(curl_as "$user" --max-time 120 -H "Origin: https://$site" -H 'Expect:' \
        --data-binary @"$stage/$site.json" "$url/v1/digest")
      [[ $(status "$out") == 200 && $(body "$out") == *'"sessionId"'* ]] && echo x >>"$stage/$site.answered"
    done ) &
  harness_pids+=($!)
  heavy+=($!)
done
# the large bodies are under way
for _ in $(seq 200); do
  [ -s "$stage/heavy0.example.answered" ] && break
  sleep 0.2
done
[ -s "$stage/heavy0.example.answered" ]; check "a large body was answered" $?

waits=() opened=0 asked=0
# 30 requests, or as many as 90 s allow (one took 15 s and more before the sites were served in turn)
probing=$(millis)
for _ in $(seq 30); do
  (( $(millis) - probing > 90000 )) && break
  started=$(millis)
  out=$(call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/session/open")
  waits+=($(( $(millis) - started )))
  asked=$((asked + 1))
  [[ $(status "$out") == 200 && $(body "$out") =~ \"result\":\"[0-9a-fA-F]{32}\" ]] && opened=$((opened + 1))
  sleep 0.3
done
rm -f "$stage/going"
for pid in "${heavy[@]}"; do wait "$pid"; done
answered=0
for site in "${sites[@]}"; do
  [ -s "$stage/$site.answered" ] && answered=$((answered + 1))
done
sorted=($(printf '%s\n' "${waits[@]}" | sort -n))
median=${sorted[$(( ${#sorted[@]} / 2 ))]} longest=${sorted[-1]}
echo "the bank's session open beside four sites' 64 MiB bodies: median ${median} ms, longest ${longest} ms"
(( opened == asked )); check "the bank's sessions open ($opened of $asked)" $?
# one 64 MiB body costs the request process about a second on the loaded build machine; before the
# sites were served in turn the bank waited behind every large body in flight (23 to 30 s)
(( longest < 10000 )); check "... each within 10 s (longest ${longest} ms, median ${median} ms)" $?
(( answered == ${#sites[@]} )); check "every site's large bodies were served too ($answered of ${#sites[@]} sites)" $?

[ $fail = 0 ] && echo "sites in turn test passed" || { echo "--- error.log"; tail -n 30 "$dest/logs/error.log"; }
exit $fail
