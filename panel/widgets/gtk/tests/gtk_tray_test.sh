#!/usr/bin/env bash
# The shipped panel on GTK under a display server without a screen and a private session bus, as the
# test user against the real server of a test installation: with a test tray host its status item
# registers, the menu lists the layout's entries each followed by a separator, and a "clicked" event on
# stop stops the server and puts start in its place; without a tray host its window is shown at start.
# Usage: gtk_tray_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
. "$src/tests/e2e/harness.sh"

work=$(mktemp -d)
trap 'harness_cleanup; rm -rf "$work"' EXIT
mkdir "$work/tray"
cp "$src/panel/widgets/gtk/tests/tray_host.py" "$work/"
chown -R "$user" "$work"; chmod -R a+rX "$work"
panel="$app/Contents/MacOS/QSHControlPanel"
until_true() {  # until_true SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.2; done
}
server_running() { [ -f "$dest/nginx.pid" ] && alive "$(cat "$dest/nginx.pid")"; }
layout_lines() { [ "$(wc -l <"$work/tray/layout" 2>/dev/null || echo 0)" -ge "$1" ]; }

cat >"$work/inner.sh" <<INNER
#!/usr/bin/env bash
w=$work
/usr/bin/python3 "\$w/tray_host.py" "\$w/tray" 2>"\$w/tray.err" & host=\$!
until [ -f "\$w/tray/watcher" ]; do sleep 0.1; done
"$panel" 2>"\$w/panel1.err" & first=\$!
until [ -f "\$w/done1" ]; do sleep 0.2; done
"$panel" --quit; wait \$first; kill \$host; wait \$host
"$panel" 2>"\$w/panel2.err" & second=\$!
for _ in \$(seq 300); do
  LC_ALL=C.UTF-8 xwininfo -root -tree >"\$w/tree.new" 2>&1; mv "\$w/tree.new" "\$w/tree"
  id=\$(grep -E '"(ORVEX Darezu Control Panel|Панель управления ORVEX Darezu)"' "\$w/tree" | awk '{print \$1}' | head -n 1)
  if [ -n "\$id" ] && LC_ALL=C.UTF-8 xwininfo -id "\$id" | grep -q 'Map State: IsViewable'; then touch "\$w/mapped"; break; fi
  sleep 0.2
done
touch "\$w/checked2"
"$panel" --quit; wait \$second
INNER
chmod 755 "$work/inner.sh"
sleep 1.2
(cd / && as_user env -i PATH="$user_path" xvfb-run -a dbus-run-session -- "$work/inner.sh") & session=$!

until_true 30 layout_lines 8; check "the status item registers and shows its menu" $? "$(cat "$work/tray.err" "$work/panel1.err" 2>/dev/null)"
# a server the panel has just started reads as stopped for its first second: stop shows once it runs
until_true 15 grep -qxE "entry (Остановить|Stop)" "$work/tray/layout"
mapfile -t lines <"$work/tray/layout"
pattern_ok=0
for i in 0 2 4 6; do
  [[ ${lines[$i]:-} == entry\ ?* && ${lines[$((i + 1))]:-} == separator ]] || pattern_ok=1
done
[ ${#lines[@]} = 8 ]; check "four entries, each followed by a separator" $((pattern_ok | $?)) "${lines[*]}"
stop=${lines[2]#entry }
server_running; check "the server runs" $?
printf '%s\n' "$stop" >"$work/tray/click"; chown "$user" "$work/tray/click"
until_true 15 eval '! server_running'; check "a click on stop stops the server" $? \
  "$(cat "$work/tray.err" "$work/panel1.err")"
until_true 10 eval '[ "$(sed -n 3p "$work/tray/layout")" != "entry $stop" ]'
start=$(sed -n 3p "$work/tray/layout")
[[ $start == entry\ ?* && $start != "entry $stop" ]] && [ "$(sed -n 4p "$work/tray/layout")" = separator ]
check "start in place of stop" $? "$start"

touch "$work/done1"
until_true 90 test -f "$work/checked2"
[ -f "$work/mapped" ]; check "without a tray host the window is shown" $? "$(cat "$work/tree" "$work/panel2.err" 2>/dev/null | tail -20)"
wait $session

[ $fail = 0 ] && echo "gtk tray test passed"
exit $fail
