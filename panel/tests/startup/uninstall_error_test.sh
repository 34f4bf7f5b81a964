#!/usr/bin/env bash
# A failed uninstallation of the installed panel (its scripted build, message boxes through the installed
# dialog host) in a desktop session of the test user (Xvfb, openbox): the error box appears on the display
# although the bundle that holds the dialog host is being removed; once it is closed the bundle is gone and
# the panel runs on with its menu disabled.
# Usage: uninstall_error_test.sh SOURCE_DIR BUILD_DIR SCRIPTED_PANEL   (as root; 77 = skipped)
set -uo pipefail
src=$1 build=$2 scripted=$3
if [ ! -x "$build/dialogs/host/ORVEXDialogHost" ]; then echo "SKIP: the dialog host is not built"; exit 77; fi
. "$src/tests/e2e/desktop_session.sh"
. "$src/tests/e2e/harness.sh"

work=$(mktemp -d); chmod 755 "$work"; chown "$user" "$work"
trap 'harness_cleanup; rm -rf "$work"' EXIT
panel="$app/Contents/MacOS/QSHControlPanel"
cp "$scripted" "$panel"; chown "$user" "$panel"
[ -x "$app/Contents/MacOS/ORVEXDialogHost" ]; check "the dialog host is installed in the bundle" $?
in_session() { as_user_clean "${session[@]}" "$@"; }
until_true() {  # until_true SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done
}
box() { in_session xdotool search --onlyvisible --classname ORVEXDialogHost 2>/dev/null | tail -n 1; }
box_shown() { [ -n "$(box)" ]; }
box_gone() { [ -z "$(box)" ]; }
gone() { [ ! -e "$1" ]; }

# a folder of the host that the user cannot remove
mkdir "$dest/held"; touch "$dest/held/file"
printf '%s\n' installed-message-boxes "answer yes" "menu 6" idle >"$work/script"; chmod 644 "$work/script"
(cd / && exec runuser -u "$user" -- env -i PATH="$user_path" "${session[@]}" ORVEX_PANEL_SCRIPT="$work/script" \
   ORVEX_PANEL_STATE="$work/state" "$panel" 2>"$work/panel.err") &
pid=$!
until_true 60 box_shown; check "the uninstall error is shown on the display" $? "$(grep -h "^dialog" "$work/state"; cat "$work/panel.err")"
window=$(box)
[ "$(in_session xdotool getwindowname "$window" 2>/dev/null)" = "ORVEX Darezu" ]
check "in a box titled with the product" $? "$(in_session xdotool getwindowname "$window" 2>/dev/null)"
[ ! -e "$panel" ] && [ -e "$app/Contents/MacOS/ORVEXDialogHost" ] && [ -e "$dest/held/file" ]
check "while it is up, the bundle is removed but for the dialog host" $? "$(find "$app" 2>&1 | head -20)"
activate_for_input "$window"; in_session xdotool key --delay 25 Return
until_true 20 box_gone; check "the box closes" $?
until_true 20 gone "$app"; check "then the bundle goes with the dialog host" $? "$(find "$app" 2>&1)"
# the state is written once the menu step has returned, a moment after the bundle went
menu_disabled() { grep -qx "menu-enabled 0" "$work/state" 2>/dev/null; }
until_true 10 menu_disabled && alive "$pid"; check "the panel runs on with its menu disabled" $?
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

[ $fail = 0 ] && echo "uninstall error test passed"
exit $fail
