#!/usr/bin/env bash
# Core files and the crash alert on the installed system, in a desktop session of the test user's own
# (Xvfb, openbox). Everything is started with core files allowed ("ulimit -c unlimited"): the request
# process, the dialog host and the control panel must each forbid them and clear their dumpable flag
# themselves (their memory holds unlocked keys, PINs and passwords). Then the request process crashes:
# its crash log has a stack, the server's error log the alert line, and the alert box of the dialog host
# shows on the display until the user closes it; crashes while it shows add no second box.
# Usage: crash_alert_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
ulimit -c unlimited

. "$src/tests/e2e/desktop_session.sh"
. "$src/tests/e2e/harness.sh"

in_session() { as_user_clean "${session[@]}" "$@"; }
origin=(-H "Origin: https://bank.example")
# waits up to 10 s for a command to succeed; the command runs again each time, so a condition that reads
# the system's state is given to eval in single quotes (an argument "$(...)" would be read only once)
wait_for() { for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done; return 1; }
first_pid() { live_pids "$1" | head -n 1; }
core_limit() { grep '^Max core file size' "/proc/$1/limits" | awk '{print $5, $6}'; }
# not dumpable: the process's /proc files belong to root, so the user's other processes cannot read them
dumpable_owner() { stat -c %u "/proc/$1/environ" 2>/dev/null; }
no_core_files() {  # no_core_files PID NAME
  local pid=$1 name=$2
  wait_for eval '[ "$(dumpable_owner "$pid")" = 0 ]'
  check "$name is not dumpable" $? "owner of /proc/$pid/environ: $(dumpable_owner "$pid")"
  ! as_user cat "/proc/$pid/environ" >/dev/null 2>&1
  check "$name: the user's other processes cannot read its memory" $?
  [ "$(core_limit "$pid")" = "0 0" ]; check "$name has a zero core limit" $? "$(core_limit "$pid")"
}

# The way of looking works: the server's master (which keeps no secret) is the user's and dumpable, and
# may raise its core limit.
master=$(cat "$dest/nginx.pid")
[ "$(dumpable_owner "$master")" = "$(id -u "$user")" ] && [ "$(core_limit "$master" | cut -d' ' -f2)" = unlimited ]
check "the server runs dumpable with core files allowed, as started" $? "$(dumpable_owner "$master") $(core_limit "$master")"

# 1. The request process.
sid=$(body "$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")" \
  | sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)","sessionId":"\1"}$/\1/p')
[ -n "$sid" ]; check "a session opens" $?
vpid=$(first_pid Vaviravozor)
[ -n "$vpid" ]; check "the request process runs" $?
no_core_files "$vpid" "the request process"

# 2. The dialog host, while it shows a folder panel.
call "${origin[@]}" -d "{\"params\":{\"title\":\"\",\"rootFolder\":\"$home\"},\"sessionId\":\"$sid\"}" \
  "$url/v1/gui/select_folder" >/dev/null &
request=$!
window=
wait_for eval 'window=$(in_session xdotool search --onlyvisible --classname ORVEXDialogHost 2>/dev/null | tail -n 1); [ -n "$window" ]'
check "the folder panel shows" $?
hpid=$(first_pid ORVEXDialogHost)
[ -n "$hpid" ]; check "the dialog host runs" $?
[ -z "$hpid" ] || no_core_files "$hpid" "the dialog host"
[ -z "$window" ] || { activate_for_input "$window"; in_session xdotool key Escape; }
wait "$request"

# 3. The control panel.
in_session "$app/Contents/MacOS/QSHControlPanel" >/dev/null 2>&1 &
harness_pids+=($!)
wait_for eval '[ -n "$(first_pid QSHControlPanel)" ]'
ppid_=$(first_pid QSHControlPanel)
[ -n "$ppid_" ]; check "the control panel runs" $?
[ -z "$ppid_" ] || no_core_files "$ppid_" "the control panel"
[ -z "$ppid_" ] || kill "$ppid_"

# 4. The request process crashes: a log with a stack, the alert line, and the alert box on the display.
wait_for eval '[ -z "$(first_pid ORVEXDialogHost)" ]'
kill -SEGV "$vpid"
wait_for eval '! alive "$vpid"'; check "the request process ended" $?
alert=
wait_for eval 'alert=$(in_session xdotool search --onlyvisible --name "^ORVEXSigner\$" 2>/dev/null | tail -n 1); [ -n "$alert" ]'
check "the crash alert shows on the display" $? "$(in_session xwininfo -root -tree 2>/dev/null | grep -i orvex)"
log=$(ls "$dest/logs/"*_crash_vaviravozor.log 2>/dev/null | tail -n 1)
[ -n "$log" ] && [ "$(head -n 1 "$log")" = "Error: SIGSEGV" ] && [ "$(wc -l <"$log")" -gt 1 ]
check "the crash log names the signal and holds a stack" $? "$(cat "$log" 2>/dev/null)"
grep -q '\[alert\] ORVEXSigner: ' "$dest/logs/error.log"; check "the error log has the alert line" $?
[ ! -e "$home/core" ] && ! ls "$dest"/core* "$app"/core* >/dev/null 2>&1; check "no core file was written" $?
if [ -n "$alert" ]; then
  apid=$(first_pid ORVEXDialogHost)
  no_core_files "$apid" "the alert's dialog host"
  # 5. Two more crashes while the alert shows: each writes its alert line, none adds a box.
  for round in 2 3; do
    call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open" >/dev/null
    wait_for eval 'vpid=$(first_pid Vaviravozor); [ -n "$vpid" ]'
    kill -SEGV "$vpid"
    wait_for eval '[ "$(grep -c "\[alert\] ORVEXSigner: " "$dest/logs/error.log")" -ge '"$round"' ]'
    check "crash $round writes its alert line" $?
  done
  wait_for eval '[ "$(live_pids ORVEXDialogHost)" = "$apid" ]'
  check "the later alerts end at once, the first one stays" $? "$(live_pids ORVEXDialogHost | tr '\n' ' ')"
  shown=$(in_session xdotool search --onlyvisible --name "^ORVEXSigner\$" 2>/dev/null | wc -l)
  [ "$shown" = 1 ]; check "one alert window shows after three crashes" $? "$shown windows"
  activate_for_input "$alert"
  in_session xdotool key Return
  wait_for eval '[ -z "$(first_pid ORVEXDialogHost)" ]'; check "the alert closes when the user confirms it" $?
fi
exit $fail
