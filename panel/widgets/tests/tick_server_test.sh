#!/usr/bin/env bash
# The panel's window ticking against the real local server of a test installation, as the test user:
# the server's state, start and stop swapped in place, the language stored, the log level applied with a
# restart, the port auto-selection switched off.
# Usage: tick_server_test.sh SOURCE_DIR BUILD_DIR PROBE   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2 probe=$3
harness_panel=no
. "$src/tests/e2e/harness.sh"

pidfile="$dest/nginx.pid"
conf="$dest/conf/nginx.conf"
probe_as_user() { (cd / && as_user "$probe" "$@"); }
esc_host=${host//./\\.}
# the uptime counts whole seconds: a server younger than one reads as stopped
sleep 1.2

# --- the state, a growing uptime, the language switched and stored, stop offered in the menu
out=$(probe_as_user ru tab 1 tick choose 11 1 tick get qs_language sleep 1100 tick sleep 1100 tick 2>&1)
mapfile -t lines <<<"${out#*$'\n'}"
[[ ${lines[1]} == '"en"' ]]; check "English is stored in one tick" $? "$out"
running_line="^status=Running address=$esc_host:$port uptime=00d\. : 00h\. : 00m\. : ([0-9]{2})s\. start=0 stop=1 menu=Control panel\|-\|Stop\|-\|Exit\|-\|Uninstall\|-$"
[[ ${lines[2]} =~ $running_line ]]; first=${BASH_REMATCH[1]:-}
check "Running, host:port, uptime, stop enabled, stop in place of start" $? "${lines[2]}"
[[ ${lines[3]} =~ $running_line ]] && [ "$((10#${BASH_REMATCH[1]}))" -gt "$((10#${first:-99}))" ]
check "the uptime grows" $? "${lines[3]}"

# --- stop by its button, start by the menu: the entries swap in place; a stopped server shows no
#     address
master=$(cat "$pidfile")
out=$(probe_as_user press 8 tick pid menu 2 sleep 1200 tick pid 2>&1)
mapfile -t lines <<<"$out"
[[ ${lines[0]} == "status=Stopped address= uptime= start=1 stop=0 menu=Control panel|-|Run|-|Exit|-|Uninstall|-" ]]
check "stopped: no address, start enabled, run in the menu's place" $? "${lines[0]}"
[[ ${lines[1]} == pid=0 ]]; check "the server ended" $? "${lines[1]}"
[[ ${lines[2]} =~ $running_line ]]; check "started again from the menu" $? "${lines[2]}"
new=${lines[3]#pid=}
[[ $new != 0 && $new != "$master" ]]; check "under a new master" $? "$master -> $new"

# --- a start by its button, watched while it runs: "Starting...", neither button offered
# (the launcher's own line, when it moves to another port, may come in between)
out=$(probe_as_user press 8 tick watch press 7 sleep 1200 tick 2>&1)
mapfile -t lines <<<"$out"
[[ $(grep '^during: ' <<<"$out") == "during: status=Starting... address= uptime= start=0 stop=0 "* ]]
check "while the server starts the window says so and offers neither button" $? "$out"
[[ ${lines[-1]} =~ ^status=Running\ address=$esc_host:[0-9]+\ .*\ start=0\ stop=1\  ]]
check "and then shows it running" $? "$out"
out=$(probe_as_user ru press 8 tick watch press 7 2>&1)
[[ $out == *"during: status=Запускается... "* ]]; check "... in Russian too" $? "$out"
probe_as_user tab 1 tick choose 11 1 tick >/dev/null 2>&1  # English again for what follows
sleep 1.2

# --- the log level: debug written, the server restarted
master=$(cat "$pidfile")
saved=$(mktemp)
cp "$conf" "$saved"
out=$(probe_as_user tab 1 tick choose 12 2 tick pid 2>&1)
grep -q '^error_log logs/error.log debug;' "$conf"; check "debug is written" $? "$out"
[ "$(diff "$saved" "$conf" | grep -c '^[<>]')" = 2 ]; check "only that line changed" $?
new=$(sed -n 's/^pid=//p' <<<"$out")
[[ -n $new && $new != 0 && $new != "$master" ]] && alive "$new"; check "under a new master pid" $? "$master -> $new"
rm -f "$saved"

# --- the level the file holds: picked again, neither written nor restarted
sleep 1.2
before=$(stat -c %Y.%i "$conf"); master=$(cat "$pidfile")
out=$(probe_as_user tab 1 tick choose 12 2 tick 2>&1)
[ "$(stat -c %Y.%i "$conf")" = "$before" ] && [ "$(cat "$pidfile")" = "$master" ]
check "the held level touches neither file nor server" $? "$out"

# --- port auto-selection switched off in the window
out=$(probe_as_user tab 1 tick press 27 tick get qs_port_autoselect 2>&1)
[[ $out == *"You have disabled automatic port selection"* && $out == *$'\nfalse' ]]
check "auto-selection off is stored and told" $? "$out"
out=$(probe_as_user tick 2>&1)
[[ $out != *"automatic port selection"* ]]; check "and told once" $? "$out"

[ $fail = 0 ] && echo "tick server test passed"
exit $fail
