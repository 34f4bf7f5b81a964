#!/usr/bin/env bash
# A page frames as many origins as it likes: large bodies (1 MiB or more, or chunked) are held one at a
# time per site (a registrable domain with its subdomains, schemes and ports), never per origin; many
# sites' large bodies never make another site's refused; a body that trickles loses its site's place;
# refused origins ("null", this machine) never take a place; and no file is left per origin or site.
# Usage: large_bodies_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no
. "$src/tests/e2e/harness.sh"

lock="$dest/temp/large-bodies.lock"
# the slow clients run as the test user, who reads the script and writes its reports in the stage
reports="$stage/reports"
mkdir -p "$reports" && chown "$user" "$reports"
cp "$src/tests/e2e/slow_body.py" "$stage/" && chmod a+rx "$stage/slow_body.py"
# the sites' places held now: the kernel's open-file-description locks on the one lock file
places() {
  local inode
  inode=$(stat -c %i "$lock" 2>/dev/null) || { echo 0; return; }
  awk -v ino=":$inode" '$2 == "OFDLCK" && substr($6, length($6) - length(ino) + 1) == ino' /proc/locks | wc -l
}
wait_places() {  # wait_places N: true once exactly N places are held (20 s at most)
  for _ in $(seq 200); do [ "$(places)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}
# slow ORIGIN LENGTH CHUNK INTERVAL NAME: a body sent CHUNK bytes every INTERVAL s, in the background
slow() {
  # the client itself, not a wrapper that outlives a kill, is the background process
  setpriv --reuid "$user" --regid "$(id -g "$user")" --clear-groups env HOME="$home" \
    python3 "$stage/slow_body.py" "$host" "$port" "$dest/conf/ca.crt" "$1" /v1/digest \
    "$2" "$3" "$4" "$reports/$5" &
  harness_pids+=($!)
}
report() { cat "$reports/$1" 2>/dev/null; }
wait_report() {  # wait_report NAME PATTERN SECONDS
  for _ in $(seq $(($3 * 10))); do [[ $(report "$1") == $2 ]] && return 0; sleep 0.1; done
  return 1
}
# above the floor rate: 64 KiB every 0.2 s; 64 MiB announced, so it lasts for minutes
steady() { slow "$1" $((64 * 1024 * 1024)) 65536 0.2 "$2"; }

# complete bodies: a digest without a session, answered 101 when it reaches the core library (a
# stand-in core, ORVEX_E2E_CORE, answers it without an error)
python3 - "$stage/large.json" $((2 * 1024 * 1024)) <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write('{"params":{"data":"' + "ab" * (int(sys.argv[2]) // 2) + '"}}')
PY
chmod a+r "$stage/large.json"
digest() {  # digest ORIGIN [curl options]: "HTTP-status error-code"
  local origin=$1 out; shift
  out=$(call -H "Origin: $origin" -H 'Expect:' "$@" --data-binary @"$stage/large.json" "$url/v1/digest")
  echo "$(status "$out") $(body "$out" | sed -n 's/.*"error":{"code":\([0-9]*\).*/\1/p')"
}
served() { [[ $1 == "200 101" || $1 == "200 " ]]; }

# One site, one place: subdomains, ports and schemes of evil.example share the place its first
# body holds; a chunked body (size unknown) is large too.
steady https://a0.evil.example evil
wait_places 1; check "a large body that arrives holds its site's place" $?
for origin in https://a1.evil.example:8443 http://a2.evil.example https://evil.example https://a3.a0.evil.example; do
  got=$(digest "$origin")
  [ "$got" = "200 202" ]; check "$origin shares evil.example's place: busy ($got)" $?
done
got=$(digest https://a4.evil.example -H 'Transfer-Encoding: chunked')
[ "$got" = "200 202" ]; check "a chunked body of the site is large and busy too ($got)" $?

# Refused origins are refused from their headers, before any place is taken: a sandboxed frame's "null"
# and this machine's pages share no place, so a refused body never makes another one busy.
steady "null" nullpage
wait_report nullpage 'answered 403 *' 20; ok=$?
check "a large body of origin \"null\" is refused from its headers ($(report nullpage))" $ok
for origin in null https://localhost:9443 http://127.0.0.1:8080; do
  got=$(digest "$origin")
  [ "$got" = "403 206" ]; check "a large body of $origin is refused, not answered busy ($got)" $?
done
held=$(places)
[ "$held" = 1 ]; check "refused origins hold no place (still evil.example's alone: $held)" $?

# Many sites' large bodies in flight (more than the workers hold in memory) never refuse a site that
# has none: the bank's complete bodies are served, one after the other.
for i in 0 1 2 3 4 5 6 7; do steady "https://s$i.site$i.example" "site$i"; done
wait_places 9; ok=$?
check "eight more sites hold a place each ($(places))" $ok
for round in 1 2 3 4; do
  got=$(digest https://bank.example)
  served "$got"; check "the bank's large body $round is served beside nine sites' ($got)" $?
done
# ...and so are several sites' complete bodies that arrive at once, beyond what the workers load at a time
for i in 0 1 2 3 4 5; do
  ( digest "https://www.burst$i.example" >"$stage/burst$i" ) &
  bursts+=($!)
done
for pid in "${bursts[@]}"; do wait "$pid"; done
served=$(cat "$stage"/burst* | grep -c -E '^200 (101)?$')
[ "$served" = 6 ]; check "six sites' bodies at once all wait their turn and are served ($served of 6)" $?

# A trickle loses its place: one byte every half second is cut off, and its site is served again.
slow https://slow.example $((2 * 1024 * 1024)) 1 0.5 trickle
wait_places 10; check "the trickling body holds its site's place at first" $?
wait_report trickle 'closed *' 40; ok=$?
check "the trickling body's connection is closed ($(report trickle))" $ok
wait_places 9; ok=$?
check "... and its place is free ($(places))" $ok
got=$(digest https://slow.example)
served "$got"; check "the trickling site's next large body is served ($got)" $?

# Nothing is kept per origin or site: the installation's files are the same after forty more sites'
# large bodies, and the queue folder that the request process watches holds no place's file.
for pid in "${harness_pids[@]}"; do kill "$pid" 2>/dev/null; done
wait_places 0; ok=$?
check "every place is free once the connections are gone ($(places))" $ok
files() { find "$dest" -path "$dest/logs" -prune -o -path "$dest/temp/body" -prune -o -print | sort; }
files >"$stage/files.before"
for i in $(seq 40); do
  got=$(digest "https://o$i.many$i.example:$((1000 + i))")
  served "$got" || { check "large body of site $i ($got)" 1; break; }
done
files >"$stage/files.after"
diff "$stage/files.before" "$stage/files.after"
check "forty sites' large bodies leave no file behind" $?
leftover=$(find "$dest/tmp" -name '.large-*' | wc -l)
[ "$leftover" = 0 ]; check "the queue folder holds no large body's file ($leftover)" $?

[ $fail = 0 ] && echo "large bodies test passed" || { echo "--- error.log"; tail -n 30 "$dest/logs/error.log"; }
exit $fail
