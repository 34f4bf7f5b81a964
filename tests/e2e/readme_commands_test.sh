#!/usr/bin/env bash
# The README's quick start works as written: with the system installed for the test user, its curl
# opens a session, its stop command ends every server process and its start command brings the
# server back, each run as that user in a shell of its own. What it shows of ./run.sh's last words
# is what ./run.sh prints.
# Usage: readme_commands_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no
. "$src/tests/e2e/harness.sh"

# The indented blocks of the README's quick start, one file each (blank lines inside a block kept).
blocks=$(mktemp -d)
trap 'rm -rf "$blocks"; harness_cleanup' EXIT
awk -v dir="$blocks" '
  /^## / { inside = ($0 == "## Quick start"); next }
  !inside { next }
  /^    / { if (!open) { n++; open = 1 } sub(/^    /, ""); print > (dir "/" n); next }
  /^$/ { next }
  { open = 0 }' "$src/README.md"
block_with() {  # the first block whose first line starts with the text
  local file
  for file in $(ls "$blocks" | sort -n); do
    [[ $(head -n 1 "$blocks/$file") == "$1"* ]] && { echo "$blocks/$file"; return 0; }
  done
  return 1
}
session_block=$(block_with 'host=') ; check "the quick start has its curl" $?
control_block=$(block_with '"$host/ORVEXSignerHost"'); check "the quick start has its stop and start" $?
printed_block=$(block_with 'The local server answers on'); check "the quick start shows what ./run.sh prints" $?
[ -n "$session_block" ] && [ -n "$control_block" ] || exit 1

# ./run.sh's last words, as the README shows them (the folder shortened, the port its example's): each
# line begins as one that ./run.sh echoes
while IFS= read -r line; do
  read -r first second _ <<<"$line"
  grep -q -F -- "$first $second" <(grep -E '^echo ' "$src/run.sh")
  check "./run.sh prints a line that begins \"$first $second\"" $?
done <"$printed_block"

# each README command runs as the installed user would run it: a login-like shell with HOME set
readme_run() {  # readme_run TEXT: its standard output (what it says on its error output goes to said)
  as_user env -i PATH="$user_path" HOME="$home" bash -c "$1" 2>"$blocks/said"
}
# a build may name its server otherwise than the README's default name
adapt() { sed "s/orvex-signer\.localhost/$host/g" "$1"; }
session_pattern='^\{"result":"([0-9a-fA-F]{32})","sessionId":"\1"\}$'

out=$(readme_run "$(adapt "$session_block")")
[[ $out =~ $session_pattern ]]; check "the README's curl opens a session" $? "$out $(cat "$blocks/said")"

stop_line=$(grep -- '-s stop' "$control_block")
start_line=$(grep -v -- '-s stop' "$control_block" | grep -m1 ORVEXSignerHost)
out=$(readme_run "host=\"$dest\"; $stop_line")
check "the README's stop command succeeds" $? "$out $(cat "$blocks/said")"
gone=no
for _ in $(seq 100); do
  [ -z "$(live_pids ORVEXSignerHost)" ] && [ ! -e "$dest/nginx.pid" ] && { gone=yes; break; }
  sleep 0.1
done
[ $gone = yes ]; check "no server process is left after the README's stop" $? "$(live_pids ORVEXSignerHost)"

out=$(readme_run "host=\"$dest\"; $start_line")
check "the README's start command succeeds" $? "$out $(cat "$blocks/said")"
out=$(readme_run "$(adapt "$session_block")")
[[ $out =~ $session_pattern ]]; check "the README's curl opens a session after the start" $? "$out $(cat "$blocks/said")"
exit $fail
