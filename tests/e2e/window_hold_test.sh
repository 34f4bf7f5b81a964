#!/usr/bin/env bash
# A site's windows are held back only for what the user did, the hold is told, and the certificate
# viewer is a window like the others: on the test user's own display (Xvfb, the real dialog host)
#  - a page that frames the bank's page and reloads the frame as each of its windows shows (the
#    request's connection closes, the window is closed for nobody) never holds the bank back: its
#    windows keep showing, for the bank's own tab too;
#  - three windows the user cancels in a row hold the site back: its next request, from another name
#    and port of the site too, is refused at once with the held-back error (code 393, the seconds left
#    in "data", the site named in the message), never the user's cancel ({"result":""});
#  - the control panel's "let windows show" lifts the hold, also when the user deletes the saved PINs
#    there before any page's request has taken the lift;
#  - the certificate viewer's title names the asking site, and viewers the user closes count too;
#  - so do the questions the user closes without an answer (a page's exchange-folder question).
# Usage: window_hold_test.sh SOURCE_DIR BUILD_DIR PANEL_PROBE   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2 probe=$3
harness_panel=no

. "$src/tests/e2e/desktop_session.sh"
. "$src/tests/e2e/harness.sh"

in_session() { as_user_clean "${session[@]}" "$@"; }
dialog_windows() { in_session xdotool search --onlyvisible --classname ORVEXDialogHost 2>/dev/null; }
open_session() {  # open_session ORIGIN
  body "$(call -H "Origin: $1" -d '{"params":{}}' "$url/v1/session/open")" | jq -r '.result // empty'
}
ask() {  # ask ORIGIN PATH PARAMS MARK: the answer's body; MARK names the request among the user's processes
  body "$(curl_as "$user" --max-time 300 -H "Origin: $1" -H "X-Mark: $4" \
    -d "{\"params\":$3,\"sessionId\":\"$(open_session "$1")\"}" "$url/v1/$2")"
}
# the newest window of the dialog host once it shows; fails after 30 s
shown_window() {
  local window until=$((SECONDS + 30))
  while (( SECONDS < until )); do
    window=$(dialog_windows | tail -n 1)
    [ -n "$window" ] && { echo "$window"; return 0; }
    sleep 0.1
  done
  return 1
}
# whether an answer's result and error are these (the session's id aside)
answered() { [ "$(jq -c '{result, error}' <<<"$1" 2>/dev/null)" = "$2" ]; }
cancelled='{"result":"","error":null}'
no_window() {  # fails when a window of the dialog host is still shown after 30 s
  local until=$((SECONDS + 30))
  while (( SECONDS < until )); do [ -z "$(dialog_windows)" ] && return 0; sleep 0.1; done
  return 1
}
# cancel_shown ORIGIN PATH PARAMS: the user closes the window of the request with Escape; the answer
cancel_shown() {
  local answer=$stage/answer.$RANDOM window
  ask "$1" "$2" "$3" cancel >"$answer" &
  local asking=$!
  if window=$(shown_window) && activate_for_input "$window"; then
    in_session xdotool getwindowname "$window" >>"$stage/titles"
    in_session xdotool key --delay 25 Escape
  fi
  wait "$asking"
  cat "$answer"
}

# 1. A page frames the bank's page, which asks for a folder as it loads, and reloads the frame as soon
# as the window shows: the request's connection closes and the window closes for nobody. The bank's
# windows keep showing.
bank=https://www.bank.example
shown=0
for attempt in 1 2 3 4; do
  ask "$bank" gui/select_folder '{"title":"T"}' "reload-$attempt" >/dev/null &
  asking=$!
  if shown_window >/dev/null; then
    shown=$((shown + 1))
    # the frame reloads: the browser closes the request's connection
    kill "$(pgrep -u "$user" -f -- "^curl .*X-Mark: reload-$attempt" | head -n 1)" 2>/dev/null
    no_window; check "the framed bank page's window $attempt closes when its connection goes away" $?
  fi
  wait "$asking"
done
[ "$shown" = 4 ]; check "every window of the reloaded frame showed: none of them held the bank back" $? "($shown of 4)"
: >"$stage/titles"
answer=$(cancel_shown https://bank.example:8443 gui/select_folder '{"title":"T"}')
answered "$answer" "$cancelled"; check "the bank's own tab still gets its window, which the user cancels" $? "$answer"

# 2. The user cancels three windows of a site in a row: the site is held back, and told so.
evil=https://evil.example
for attempt in 1 2 3; do
  answer=$(cancel_shown "$evil" gui/select_folder '{"title":"T"}')
  answered "$answer" "$cancelled"; check "the user's cancel $attempt answers as cancelled" $? "$answer"
done
started=$(date +%s)
answer=$(ask https://www.evil.example:4443 gui/select_folder '{"title":"T"}' held)
[ -z "$(dialog_windows)" ]; check "the held site gets no window" $?
(( $(date +%s) - started < 10 )); check "... and its answer at once" $?
[ "$(jq -r '.error.code' <<<"$answer")" = 393 ]
check "another name and port of the held site get the held-back error, not the user's cancel" $? "$answer"
seconds=$(jq -r '.error.data' <<<"$answer")
[[ $seconds =~ ^[0-9]+$ ]] && (( seconds >= 1 && seconds <= 30 ))
check "the answer tells for how long the windows are held back" $? "$seconds"
[[ $(jq -r '.error.message' <<<"$answer") == *evil.example*"$seconds"* ]]
check "its message names the site and the seconds" $? "$answer"
answer=$(cancel_shown "$bank" gui/select_folder '{"title":"T"}')
answered "$answer" "$cancelled"; check "the bank is not held back by the page's hold" $? "$answer"

# 2b. In the control panel the user lets the windows show, then deletes the saved PINs before any
# page's request has come: the deletion keeps the lift, and the site's next request gets its window.
out=$(cd / && as_user env -u DISPLAY -u WAYLAND_DISPLAY "$probe" lift passwords get qs_commands 2>&1)
[ "$out" = '["liftWindowHolds",17]' ]; check "the panel queues the lift and then the deletion" $? "$out"
answer=$(cancel_shown "$evil" gui/select_folder '{"title":"T"}')
answered "$answer" "$cancelled"; check "the held site's window shows again after the panel's lift" $? "$answer"

# 3. The certificate viewer names the site in its title; three the user closes hold the site back.
certs=https://certs.example
der=$(base64 -w0 "$src/base/system/tests/fixtures/codesign-test.der")
viewer_params="{\"x509\":\"$der\",\"format\":\"base64\"}"
: >"$stage/titles"
for attempt in 1 2 3; do
  answer=$(cancel_shown "$certs" gui/show_certificate_info "$viewer_params")
  answered "$answer" '{"result":{},"error":null}'; check "the certificate viewer $attempt shows and closes" $? "$answer"
done
[ "$(grep -c 'https://certs.example' "$stage/titles")" = 3 ]
check "the viewer's title names the asking site" $? "$(cat "$stage/titles")"
answer=$(ask "$certs" gui/show_certificate_info "$viewer_params" viewer-held)
[ -z "$(dialog_windows)" ] && [ "$(jq -r '.error.code' <<<"$answer")" = 393 ]
check "after three closed viewers the site gets no viewer and the held-back error" $? "$answer"

# 4. A page's question whether it may use an exchange folder, closed with Escape each time, counts as any
#    window the user closes: after three the page gets the held-back error, no fourth question.
asker=https://folders.example
folder_params="{\"propertyKey\":\"exchange\",\"propertyValue\":\"$home/orvex-e2e-asked\"}"
for attempt in 1 2 3; do
  answer=$(cancel_shown "$asker" files/find "$folder_params")
  [ "$(jq -r '.error.code' <<<"$answer")" = 325 ]
  check "the folder question $attempt, closed with Escape, is refused permission" $? "$answer"
done
answer=$(ask "$asker" files/find "$folder_params" question-held)
[ -z "$(dialog_windows)" ] && [ "$(jq -r '.error.code' <<<"$answer")" = 393 ]
check "after three closed folder questions the site gets no question but the held-back error" $? "$answer"

[ $fail = 0 ] && echo "window hold test passed" || { echo "--- error.log"; tail -n 20 "$dest/logs/error.log"; }
exit $fail
