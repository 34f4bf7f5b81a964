#!/usr/bin/env bash
# The control panel in the desktop session the user is in. The server runs with the first session's
# display, and its request process has shown a dialog there; the user logs out (that display ends) and
# logs in again (a new display, its authority file elsewhere); the panel starts in the new session and
# finds the server running: a folder request then shows its panel on the new display. Then another X
# client destroys the panel's window: shown again by a second start, it comes back, the settings file
# stays as it was and GTK reports nothing. Last, with that session still open, the panel started in a
# third session hands over to the running copy and the server's dialogs follow the user there all the same.
# Usage: panel_session_test.sh SOURCE_DIR BUILD_DIR XDESTROY_WINDOW   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2 destroy_window=$3

. "$src/tests/e2e/desktop_session.sh"
. "$src/tests/e2e/harness.sh"

uid=$(id -u "$user")
env_file="$dest/conf/env/$uid.conf"
wait_for() { for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done; return 1; }
in_session() { as_user_clean "${session[@]}" "$@"; }
dialog_windows() { in_session xdotool search --onlyvisible --classname ORVEXDialogHost 2>/dev/null; }
panel_windows() { in_session xdotool search --onlyvisible --classname QSHControlPanel 2>/dev/null; }
origin=(-H "Origin: https://bank.example")
open_session() {
  body "$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")" \
    | sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)","sessionId":"\1"}$/\1/p'
}
# Asks for a folder in the background; once its panel shows on the current session's display it is
# cancelled. window: the panel's window id, empty when none showed.
ask_folder() {
  local sid request
  sid=$(open_session)
  call "${origin[@]}" -d "{\"params\":{\"title\":\"\",\"rootFolder\":\"$home\"},\"sessionId\":\"$sid\"}" \
    "$url/v1/gui/select_folder" >"$stage/folder.answer" &
  request=$!
  window=
  # a new request process and its dialog host start first: on a loaded machine that takes a while
  for _ in $(seq 600); do
    window=$(dialog_windows | tail -n 1); [ -n "$window" ] && break
    alive "$request" || break
    sleep 0.1
  done
  [ -n "$window" ] || echo "no panel; the folder request answered: $(cat "$stage/folder.answer")"
  if [ -n "$window" ]; then
    activate_for_input "$window"
    in_session xdotool key Escape
  fi
  wait "$request"
}

# 1. The first session: the request process runs and its dialog shows there.
ask_folder
[ -n "$window" ]; check "the first session's display shows the folder panel" $?
first_request_process=$(live_pids Vaviravozor | head -n 1)

# 2. Log-out and a new log-in: the first display ends, a second one starts with its authority elsewhere.
kill "$(cat "$stage/session/openbox.pid")" "$(cat "$stage/session/xvfb.pid")" 2>/dev/null
start_desktop_session "$stage/session-2"
expected=$(printf 'env DISPLAY=%s;\nenv XAUTHORITY=%s;' "$display" "$auth")

# 3. The panel starts in the new session and finds the server running.
panel_err="$stage/panel.err"
in_session "$app/Contents/MacOS/QSHControlPanel" >/dev/null 2>"$panel_err" &
harness_pids+=($!)
wait_for eval '[ "$(cat "$env_file" 2>/dev/null)" = "$expected" ]'
check "the panel records the new session for the server" $? "$(cat "$env_file" 2>&1)"
[ -z "$first_request_process" ] || wait_for eval '! alive "$first_request_process"'
check "the request process of the old session ends" $?
ask_folder
[ -n "$window" ]; check "a folder request shows its panel on the new display" $?

# 4. Another client destroys the panel's window; a second start shows it again.
wait_for eval '[ -n "$(panel_windows)" ]'; check "the panel's window shows" $?
panel_pid=$(live_pids QSHControlPanel | head -n 1)
shown=$(panel_windows | head -n 1)
sleep 2  # a few ticks of the panel's timer, so that what it writes at start is written
cp "$home/.orvexsigner" "$stage/settings.before"; cp "$dest/conf/nginx.conf" "$stage/conf.before"
errors_before=$(wc -l <"$panel_err")
in_session "$destroy_window" "$shown"; check "another client destroys the window" $?
wait_for eval '[ -z "$(panel_windows)" ]'; check "the window is gone" $?
sleep 2
in_session "$app/Contents/MacOS/QSHControlPanel" >/dev/null 2>&1
wait_for eval '[ -n "$(panel_windows)" ]'; check "a second start shows the window again" $?
sleep 3  # ticks of the shown window
alive "$panel_pid"; check "the panel still runs" $?
cmp -s "$home/.orvexsigner" "$stage/settings.before" && cmp -s "$dest/conf/nginx.conf" "$stage/conf.before"
check "the settings file and the server configuration are unchanged" $?
new_errors=$(tail -n +"$((errors_before + 1))" "$panel_err")
# a widget used after it was freed: GLib's messages about unclassed or uncastable pointers
! grep -qE 'unclassed|uninstantiatable|invalid cast|GTK_IS_|GTK_WIDGET' <<<"$new_errors"
check "GTK reports no widget used after it was freed" $? "$new_errors"

# 5. A third session while the second stays open: the panel started there finds its running copy and
#    hands over to it; the server still records the new session, reloads and its dialogs show there.
start_desktop_session "$stage/session-3"
expected=$(printf 'env DISPLAY=%s;\nenv XAUTHORITY=%s;' "$display" "$auth")
second_request_process=$(live_pids Vaviravozor | head -n 1)
in_session timeout 60 "$app/Contents/MacOS/QSHControlPanel" >/dev/null 2>&1
check "the panel started in the third session hands over to the running copy and ends" $?
alive "$panel_pid"; check "... the running copy goes on" $?
[ "$(cat "$env_file" 2>/dev/null)" = "$expected" ]
check "the panel started in the third session records it for the server" $? "$(cat "$env_file" 2>&1)"
[ -z "$second_request_process" ] || wait_for eval '! alive "$second_request_process"'
check "the request process of the second session ends" $?
ask_folder
[ -n "$window" ]; check "a folder request shows its panel on the third session's display" $?
exit $fail
