# Sourced by signing_test.sh for its window part: the container's password is asked in the CSP
# stand-in's own window on the test user's Russian desktop, where xdotool acts as the user: it types the
# password and presses Enter, closes the window with Escape, types a wrong password.
. "$src/tests/e2e/signing/answer_windows.sh"
window_action=$stage/window-action
window_titles=$stage/window-titles
window_variables=$stage/window-variables
: >"$window_titles"
: >"$window_variables"
echo password >"$window_action"
act_as_user() {  # act_as_user WINDOW: notes the title and the environment's names, then acts
  in_session xdotool getwindowname "$1" >>"$window_titles"
  # (a process name is cut to 15 characters)
  local wpid
  wpid=$(live_pids orvex-csp-askpa | head -n 1)
  [ -z "$wpid" ] || tr '\0' '\n' <"/proc/$wpid/environ" | cut -d= -f1 >>"$window_variables"
  case $(cat "$window_action") in
    password) in_session xdotool type --delay 25 -- "$container_password"; in_session xdotool key --delay 25 Return ;;
    wrong) in_session xdotool type --delay 25 -- "wrong-$container_password"; in_session xdotool key --delay 25 Return ;;
    *) in_session xdotool key --delay 25 Escape ;;
  esac
}
answer_windows orvex-csp-askpass act_as_user

dom=$(load_page "type=2")
check_signatures window "$dom" "$pki/ca.crt"
[ -s "$window_titles" ]; check "the container's password was asked in the CSP's own window" $?
grep -qF "Пароль ключевого контейнера \\\\.\\HDIMAGE\\$container_name" "$window_titles"
check "the window asks in the session's language and names the container" $? "$(cat "$window_titles")"

# the window gets the display, authority, runtime-folder and locale variables and nothing else (the two
# it sets itself aside)
passed='^(DISPLAY|WAYLAND_DISPLAY|XAUTHORITY|XDG_RUNTIME_DIR|LANG|LANGUAGE|LC_ALL|LC_MESSAGES|LC_CTYPE|NO_AT_BRIDGE|GSETTINGS_BACKEND)$'
grep -qx DISPLAY "$window_variables" && ! grep -Evq "$passed" "$window_variables"
check "the window's environment holds only the display, authority, runtime-folder and locale variables" $? \
  "$(sort -u "$window_variables" | tr '\n' ' ')"

page_state() { grep -o 'state: [^<]*' <<<"$1" | head -n 1; }
echo cancel >"$window_action"
dom=$(load_page "type=2")
[[ $(page_state "$dom") == *'/key/sign answered'*'"code":325'* ]]
check "closing the window cancels the signing with 325" $? "$(page_state "$dom")"
echo wrong >"$window_action"
dom=$(load_page "type=2")
[[ $(page_state "$dom") == *'/key/sign answered'*'"code":315'* ]]
check "a wrong password typed in the window is the CSP's wrong-password error" $? "$(page_state "$dom")"
