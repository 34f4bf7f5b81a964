#!/usr/bin/env bash
# The launcher and the server with their pid file as a power cut, a log-out or another program leaves
# it, on the real local server of the test user:
# - a FIFO in place of nginx.pid while the server runs: requests are answered at once (as without a
#   pid file) and "-s stop" ends every server process;
# - a pid file naming a program that is not the server (the user's, one of the user's named like the
#   server, another user's): "-s stop" and "-s reload" say that no server runs and signal nothing;
# - two starts at once beside such a stale pid file: one server, the program untouched;
# - a link in place of nginx.pid at a start: the link goes, the file it named stays as it was, and
#   the server writes a fresh pid file.
# Usage: pid_file_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no
. "$src/tests/e2e/harness.sh"
origin=(-H "Origin: https://bank.example")
pid_file="$dest/nginx.pid"

. "$src/tests/e2e/server_processes.sh"
launcher() { timeout 60 runuser -u "$user" -- "$dest/ORVEXSignerHost" "$@"; }
start() { timeout 60 runuser -u "$user" -- env -i PATH="$user_path" "$dest/ORVEXSignerHost"; }

until_true 20 session_opens; check "a session opens" $?
until_true 20 one_generation

# --- a FIFO in place of the pid file while the server runs
as_user rm -f "$pid_file"; as_user mkfifo "$pid_file"
out=$(runuser -u "$user" -- curl -s --max-time 10 --cacert "$dest/conf/ca.crt" --resolve "$host:$port:127.0.0.1" \
  -w '\n%{http_code}' "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") =~ ^[1-5][0-9][0-9]$ ]]; check "a request is answered with a FIFO as the pid file" $? "$out"
out=$(call "$url/")
[[ $(status "$out") == 200 ]]; check "so is the browser check" $? "$out"
said=$(launcher -s stop 2>&1); code=$?
[[ $code == 0 && -z $(server_pids) ]]; check "-s stop ends the server" $? "($code) $said; left: $(server_pids)"
[[ $said == *"nginx.pid is not a regular file"* ]]; check "and says what the pid file is" $? "$said"
as_user rm -f "$pid_file"

# --- a stale pid file naming another program
work="$home/pid-file-test"; as_user mkdir -p "$work"
mkdir -p "$stage/named"; cp /bin/sleep "$stage/named/ORVEXSignerHost"; chmod -R a+rX "$stage/named"
# a program of the user that writes down every signal it is sent
as_user sh -c 'trap "echo TERM >>\"$0/signals\"" TERM; trap "echo HUP >>\"$0/signals\"" HUP
  trap "echo QUIT >>\"$0/signals\"" QUIT; echo $$ >"$0/recorder"; while :; do sleep 0.1; done' "$work" &
harness_pids+=($!)
as_user "$stage/named/ORVEXSignerHost" 600 &
harness_pids+=($!)
sleep 600 &
root_program=$!; harness_pids+=("$root_program")
until_true 5 eval '[ -s "$work/recorder" ] && named=$(pgrep -u "$user" -f "^$stage/named/ORVEXSignerHost 600$")'
recorder=$(cat "$work/recorder")
harness_pids+=("$recorder" "$named")
for who in "recorder:$recorder" "named:$named" "root:$root_program"; do
  pid=${who#*:}
  as_user sh -c 'echo "$1" >"$0"' "$pid_file" "$pid"
  for signal in stop reload quit; do
    said=$(launcher -s "$signal" 2>&1); code=$?
    [[ $code != 0 && $said == *"no server"*"runs; nothing was signalled"* ]]
    check "-s $signal beside a stale pid file naming the ${who%%:*} program says that no server runs" $? "($code) $said"
  done
  alive "$pid"; check "and leaves the ${who%%:*} program running" $?
done
[ ! -e "$work/signals" ]; check "no signal reached the user's program" $? "$(cat "$work/signals" 2>/dev/null)"
kill "$named"  # a process of the server's name, which the checks below would count

# --- two starts at once beside the stale pid file
as_user sh -c 'echo "$1" >"$0"' "$pid_file" "$recorder"
start >"$stage/start1.out" 2>&1 & first=$!
start >"$stage/start2.out" 2>&1 & second=$!
wait "$first"; code1=$?; wait "$second"; code2=$?
[[ $code1 == 0 && $code2 == 0 ]]; check "two starts at once both succeed" $? "($code1 $code2) $(cat "$stage/start1.out" "$stage/start2.out")"
cat "$stage/start1.out" "$stage/start2.out" | grep -q "already runs"; check "one of them finds the other's server" $?
until_true 10 eval '[[ -n $(master) && $(master) != "$recorder" && $(server_pids) == "$(generation)" ]]'
check "one server runs, named by the pid file" $? "($(master); $(server_pids) / $(generation))"
alive "$recorder" && [ ! -e "$work/signals" ]; check "the program the stale file named is untouched" $?
until_true 20 session_opens; check "the server answers" $?

# --- a link in place of the pid file at a start
launcher -s stop >/dev/null 2>&1
until_true 10 eval '[[ -z $(server_pids) ]]'
as_user sh -c 'echo "the user'\''s own text" >"$0/notes"' "$work"
as_user ln -sfn "$work/notes" "$pid_file"
said=$(start 2>&1); code=$?
[[ $code == 0 ]]; check "a start beside a link as the pid file succeeds" $? "($code) $said"
[[ $(cat "$work/notes") == "the user's own text" ]]; check "the link's target is untouched" $? "$(cat "$work/notes")"
[[ -f $pid_file && ! -L $pid_file ]] && alive "$(master)"
check "the server wrote a fresh pid file" $? "$(ls -l "$pid_file")"
[[ $said == *"nginx.pid was not a regular file; it was removed"* ]]; check "the start says so" $? "$said"
until_true 20 session_opens; check "the server answers" $?

launcher -s stop >/dev/null 2>&1
kill -KILL "$recorder"
rm -rf "$work"
[ $fail = 0 ] && echo "pid file test passed" || { echo "--- error.log"; tail -n 40 "$dest/logs/error.log"; }
exit $fail
