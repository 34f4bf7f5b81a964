# Sourced before tests/e2e/harness.sh: the test user gets a desktop session of its own (Xvfb with an
# -auth cookie file, openbox), made once the staging copy is, and the installation runs in it.
# After: session_dir, auth, display, session (its variables), harness_session. Skips the test when the
# dialog host, which shows the panels there, is not built. start_desktop_session FOLDER makes a further
# session (a new log-in) with its authority file in that folder and sets the same variables for it.
# activate_for_input WINDOW brings a window of the session to the front and waits until it takes input.
if [ ! -x "$build/dialogs/host/ORVEXDialogHost" ]; then echo "SKIP: the dialog host is not built"; exit 77; fi
start_desktop_session() {
  session_dir=$1
  mkdir -m 700 "$session_dir"
  chown "$user" "$session_dir"
  auth="$session_dir/authority"
  local cookie
  cookie=$(mcookie)
  # the server takes every cookie of its file; the client entry follows once the number is known
  as_user xauth -q -f "$auth" add :0 . "$cookie"
  as_user sh -c 'echo $$ >"$1/xvfb.pid"; exec Xvfb -displayfd 3 -auth "$1/authority" -nolisten tcp \
    -screen 0 1280x1024x24 3>"$1/display" >/dev/null 2>&1' _ "$session_dir" &
  for _ in $(seq 100); do [ -s "$session_dir/display" ] && break; sleep 0.1; done
  harness_pids+=("$(cat "$session_dir/xvfb.pid")")
  display=":$(head -n 1 "$session_dir/display")"
  [ "$display" != : ] || { echo "FAIL Xvfb did not start"; exit 1; }
  as_user xauth -q -f "$auth" add "$display" . "$cookie"
  session=(DISPLAY="$display" XAUTHORITY="$auth")
  as_user env -i "${session[@]}" sh -c 'echo $$ >"$1/openbox.pid"; exec openbox --sm-disable >/dev/null 2>&1' \
    _ "$session_dir" &
  for _ in $(seq 100); do [ -s "$session_dir/openbox.pid" ] && break; sleep 0.1; done
  harness_pids+=("$(cat "$session_dir/openbox.pid")")
  # the window manager is up once the root window names its check window
  for _ in $(seq 500); do
    as_user env -i "${session[@]}" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.02
  done
}
# Activates WINDOW of the current session and waits until it takes input: the delay every window of the
# service keeps after it shows or comes to the front is over (its _ORVEX_INPUT_READY property is 1).
# Fails after 20 s.
activate_for_input() {  # activate_for_input WINDOW
  as_user env -i "${session[@]}" xdotool windowactivate --sync "$1" >/dev/null 2>&1
  for _ in $(seq 1000); do
    as_user env -i "${session[@]}" xprop -id "$1" _ORVEX_INPUT_READY 2>/dev/null | grep -q '= 1' && return 0
    sleep 0.02
  done
  return 1
}
harness_before_install() {
  start_desktop_session "$stage/session"
  harness_session=("${session[@]}")
}
