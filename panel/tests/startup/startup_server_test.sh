#!/usr/bin/env bash
# The panel program (its scripted build) as the test user against the real local server of a test
# installation: start and stop by button and menu, English, one copy per user, "--quit" and the
# self-update's quit, and the uninstallation with its failures.
# Usage: startup_server_test.sh SOURCE_DIR BUILD_DIR SCRIPTED_PANEL QUIT_PROBE   (as root; 77 = skipped)
set -uo pipefail
src=$1 build=$2 scripted=$3 quit_probe=$4
harness_panel=no
. "$src/tests/e2e/harness.sh"

work=$(mktemp -d); chmod 755 "$work"; mkdir "$work/bin"
harness_pids+=()
cleanup_work() { rm -rf "$work"; }
trap 'harness_cleanup; cleanup_work' EXIT
cp "$scripted" "$work/bin/QSHControlPanel"; cp "$quit_probe" "$work/bin/quit-probe"
chmod -R a+rX "$work"; chown "$user" "$work"
panel=$work/bin/QSHControlPanel
entry="$home/.config/autostart/QSHControlPanel.desktop"
pidfile="$dest/nginx.pid"

install_panel() {  # the scripted build in the bundle, where the self-update runs it from: the same file
  # (a link), since a panel is known by the file it runs
  mkdir -p "$app/Contents/MacOS"
  ln -f "$panel" "$app/Contents/MacOS/QSHControlPanel" 2>/dev/null || cp "$panel" "$app/Contents/MacOS/QSHControlPanel"
  chown -R "$user" "$app"
}
install_panel
make_entry() { as_user mkdir -p "$home/.config/autostart"; as_user touch "$entry"; }
stop_server() {
  pkill -KILL -u "$user" -x ORVEXSignerHost 2>/dev/null
  until_true 10 test -z "$(live_pids ORVEXSignerHost)"
}
reinstall() {
  stop_server; rm -rf "$dest"
  as_user_clean "$stage/scripts/install-system.sh" --test-installation "$stage/build" >/dev/null &&
    install_panel && as_user_clean "$dest/ORVEXSignerHost"
}
server_running() { [ -f "$pidfile" ] && alive "$(cat "$pidfile")"; }
server_stopped() { ! server_running; }
no_server_process() { [ -z "$(live_pids ORVEXSignerHost)" ]; }
# run_panel NAME [OPTION]: starts the panel with the script $work/NAME, its state in $work/NAME.state
run_panel() {
  local name=$1; shift
  (cd / && exec runuser -u "$user" -- env -i PATH="$user_path" ORVEX_PANEL_SCRIPT="$work/$name" \
     ORVEX_PANEL_STATE="$work/$name.state" "$panel" "$@") &
  last_pid=$!
}
script() { local name=$1; shift; printf '%s\n' "$@" >"$work/$name"; chmod 644 "$work/$name"; }
go() { touch "$work/$1"; }
until_true() {  # until_true SECONDS COMMAND...: true once the command is, within the time
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done
}
has() { grep -qxF -- "$2" "$work/$1.state" 2>/dev/null; }
has_match() { grep -qE -- "$2" "$work/$1.state" 2>/dev/null; }
panels() { live_pids QSHControlPanel | wc -l; }
panels_are() { [ "$(panels)" = "$1" ]; }  # counted at each call, so until_true can poll it
ended() { ! alive "$1"; }
status_of() { wait "$1"; echo $?; }
quit_all() { (cd / && as_user_clean "$panel" --quit); until_true 20 panels_are 0; }

# --- start and stop by button and menu entry, then English
# the uptime counts whole seconds: a server younger than one reads as stopped
sleep 1.2
script a tick "wait $work/a1" "press 8" tick "wait $work/a2" "menu 2" "wait $work/a2b" tick "wait $work/a3" \
  "tab 13 1" tick "choose 11 1" tick idle
run_panel a; first=$last_pid
until_true 15 has_match a "^widget 8 enabled=1 "; check "running: stop enabled" $? "$(cat "$work/a.state" 2>/dev/null)"
has_match a "^widget 7 enabled=0 "; check "running: start disabled" $?
has a "visible 0"; check "with a status item the window starts hidden" $?
go a1
until_true 10 has_match a "^widget 7 enabled=1 "; check "stopped by its button" $? "$(cat "$work/a.state")"
until_true 10 server_stopped; check "the server ended" $?
go a2
until_true 40 server_running; check "the server runs again" $?
sleep 1.2; go a2b
until_true 10 has_match a "^widget 8 enabled=1 "; check "started from the menu" $? "$(cat "$work/a.state")"
go a3
until_true 10 has a "menu Stop"; check "English in the menu" $? "$(cat "$work/a.state")"

# --- a second copy ends with 0 and the first shows its window
script b idle
run_panel b; second=$last_pid
until_true 10 ended "$second"; [ "$(status_of "$second")" = 0 ]; check "a second copy ends with 0" $?
until_true 10 has a "visible 1"; check "the first shows its window" $?
[ "$(panels)" = 1 ]; check "one panel runs" $?

# --- the self-update's quit ends it in time
start=$SECONDS
(cd / && as_user_clean "$work/bin/quit-probe"); probe_status=$?
[ $probe_status = 0 ] && [ $((SECONDS - start)) -lt 20 ]; check "the self-update's quit ends the panel" $?
until_true 5 ended "$first"; [ "$(status_of "$first")" = 0 ]; check "with status 0" $?

# --- the quit option only as written
for option in "--quit " "-quit"; do
  run_panel b "$option"; lone=$last_pid
  until_true 10 test -f "$work/b.state"; sleep 0.5
  alive "$lone" && [ "$(panels)" = 1 ]; check "'$option' starts a panel" $?
  (cd / && as_user_clean "$panel" --quit); quit_status=$?
  until_true 10 ended "$lone"
  [ $quit_status = 0 ] && [ "$(status_of "$lone")" = 0 ]; check "and --quit ends it with 0" $?
  rm -f "$work/b.state"
done

# --- two copies started at once leave exactly one
for round in 1 2 3; do
  run_panel b; one=$last_pid; run_panel b; two=$last_pid
  until_true 10 ended "$one" || until_true 10 ended "$two"
  until_true 10 panels_are 1; check "two copies at once leave one (round $round)" $? "$(panels)"
  quit_all; wait "$one" "$two" 2>/dev/null
done

# --- start-up that ends: a widget without its tab, then no display
layout_file="$app/Contents/Resources/QSHControlPanel.json"
cp "$layout_file" "$work/layout.saved"
/usr/bin/python3 - "$layout_file" <<'PY'
import json, sys
path = sys.argv[1]
with open(path) as source:
    data = json.load(source)
buttons = data["widgets"]["buttons"]
first = buttons[0] if isinstance(buttons, list) else next(iter(buttons.values()))
del first["tabIndex"]
with open(path, "w") as target:
    json.dump(data, target)
PY
script g "answer ok" idle
run_panel g; broken=$last_pid
until_true 30 ended "$broken"; [ "$(status_of "$broken")" = 1 ]; check "a widget without its tab ends start-up with 1" $?
cp "$work/layout.saved" "$layout_file"
out=$(cd / && as_user_clean "$panel" 2>&1); no_display=$?
[ $no_display = 1 ] && [[ $out == *'Error running application"ORVEX Darezu"'* || $out == *'Ошибка запуска приложения "ORVEX Darezu"'* ]]
check "without a display: QSCP-006021 and status 1" $? "$out"

# --- uninstallation answered no
script c "answer no" "menu 6" idle
run_panel c; panel_pid=$last_pid
until_true 10 has_match c "^dialog .*question"; check "the uninstall question is asked" $? "$(cat "$work/c.state")"
until_true 5 has c "menu-enabled 1"; check "no: the menu is enabled again" $?
[ -d "$dest" ] && [ -d "$app" ] && server_running; check "no: nothing removed, the server runs" $?
quit_all

# --- answered yes: the server stopped, everything removed, the panel ended
make_entry
script d "answer yes" "menu 6" idle
run_panel d; panel_pid=$last_pid
until_true 30 ended "$panel_pid"; [ "$(status_of "$panel_pid")" = 0 ]; check "yes: the panel ends with 0" $?
[ ! -e "$dest" ] && [ ! -e "$app" ] && [ ! -e "$entry" ]; check "yes: folder, bundle and entry gone" $?
until_true 10 no_server_process; check "yes: the server stopped" $?

# --- bundle and entry already gone
reinstall; check "installed again" $?
# the server's files go with the bundle, so stopping it tells of them first
script f "wait $work/f1" "answer yes" "answer ok" "menu 6" idle
run_panel f; panel_pid=$last_pid
until_true 10 test -f "$work/f.state"
rm -rf "$app"; go f1
until_true 30 ended "$panel_pid"; [ "$(status_of "$panel_pid")" = 0 ] && [ ! -e "$dest" ]
check "bundle and entry already gone: uninstalled" $?

# --- a folder the user cannot remove: bundle and entry go, the error in the starting language
reinstall; make_entry
mkdir "$dest/held"; touch "$dest/held/file"
script e "tab 13 1" tick "choose 11 1" tick "answer yes" "answer ok" "menu 6" idle
run_panel e; panel_pid=$last_pid
until_true 30 has_match e "^dialog .*В процессе удаления"; check "the uninstall error, in Russian after English" $? \
  "$(cat "$work/e.state")"
[ ! -e "$app" ] && [ ! -e "$entry" ] && [ -e "$dest/held/file" ]; check "bundle and entry removed, the held folder stays" $?
until_true 10 has e "menu-enabled 0" && alive "$panel_pid"; check "the panel goes on with its menu disabled" $?
quit_all

# --- a bundle that is a link: the link goes, the folder it names stays whole
reinstall
elsewhere=$work/elsewhere; mkdir -p "$elsewhere/Contents"; touch "$elsewhere/Contents/kept"; chown -R "$user" "$elsewhere"
rm -f "$work/f.state" "$work/f1"
run_panel f; panel_pid=$last_pid
until_true 10 test -f "$work/f.state"
rm -rf "$app"; ln -s "$elsewhere" "$app"; chown -h "$user" "$app"; go f1
until_true 30 ended "$panel_pid"
[ ! -L "$app" ] && [ ! -e "$app" ] && [ -f "$elsewhere/Contents/kept" ]; check "the bundle's link removed, its folder whole" $?

grep -h "^dialog" "$work"/*.state
[ $fail = 0 ] && echo "start-up server test passed"
exit $fail
