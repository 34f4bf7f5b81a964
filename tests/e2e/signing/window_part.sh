# Sourced by signing_test.sh for its window part: the container's password is asked in the CSP
# stand-in's own window on the test user's Russian desktop, where xdotool acts as the user: it types the
# password and presses Enter, closes the window with Escape, types a wrong password.
. "$src/tests/e2e/signing/answer_windows.sh"
window_action=$stage/window-action
window_titles=$stage/window-titles
window_variables=$stage/window-variables
window_askers=$stage/window-askers
: >"$window_askers"
: >"$window_titles"
: >"$window_variables"
echo password >"$window_action"
act_as_user() {  # act_as_user WINDOW: notes the title and the environment's names, then acts
  in_session xdotool getwindowname "$1" >>"$window_titles"
  # (a process name is cut to 15 characters)
  local wpid
  wpid=$(live_pids orvex-csp-askpa | head -n 1)
  [ -z "$wpid" ] || tr '\0' '\n' <"/proc/$wpid/environ" | cut -d= -f1 >>"$window_variables"
  # the line the window shows above its prompt: its second argument
  [ -z "$wpid" ] || tr '\0' '\n' <"/proc/$wpid/cmdline" | sed -n 3p >>"$window_askers"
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

# the CSP's window names the site whose page asks, as the service's own windows do
grep -qxF "Запрашивает сайт: https://$bank_host:$bank_port" "$window_askers"
check "the window names the asking site" $? "$(cat "$window_askers")"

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

# a page may not make a container whose name holds line breaks (it would write its own lines into every
# password window of that container): the bad-alias error, and no container is made
origin_header="Origin: https://$bank_host:$bank_port"
alias_session=$(body "$(call -H "$origin_header" -d '{"params":{}}' "$url/v1/session/open")" \
  | sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)".*/\1/p')
containers_before=$(ls "$csp_home/keys" 2>/dev/null | wc -l)
call -H "$origin_header" -d "{\"params\":{\"type\":2,\"createNewStore\":true},\"sessionId\":\"$alias_session\"}" \
  "$url/v1/keystores/current/set" >/dev/null
out=$(call -H "$origin_header" \
  -d "{\"params\":{\"systemId\":1,\"keyAlias\":\"k\\n\\n\\nBank: to confirm the payment enter your card's PIN\",\"oid\":\"1.2.643.2.2.35.1\"},\"sessionId\":\"$alias_session\"}" \
  "$url/v1/keys/create")
[[ $(body "$out") == *'"code":337'* ]] && [ "$(ls "$csp_home/keys" 2>/dev/null | wc -l)" = "$containers_before" ]
check "/keys/create with line breaks in the alias answers the bad-alias error and makes no container" $? "$out"

# Pages of 20 sites (each a site of its own, not subdomains of one) sign with the container in sessions
# of their own, and each password window is cancelled: every session keeps the container's key (and its
# CSP contexts) until the server stops, which must then end the request process cleanly (checked by the
# caller).
json_text() { jq -Rn --arg s "$1" '$s'; }
cancelled_signing() {  # cancelled_signing ORIGIN: the code /key/sign answered
  local header="Origin: $1" sid store alias
  sid=$(body "$(call -H "$header" -d '{"params":{}}' "$url/v1/session/open")" | jq -r '.result // empty')
  store=$(body "$(call -H "$header" -d "{\"params\":{\"type\":2},\"sessionId\":\"$sid\"}" "$url/v1/keystores/list")" \
    | jq -r '.result[0].id // empty')
  call -H "$header" -d "{\"params\":{\"type\":2,\"id\":$(json_text "$store")},\"sessionId\":\"$sid\"}" \
    "$url/v1/keystores/current/set" >/dev/null
  alias=$(body "$(call -H "$header" -d "{\"params\":{},\"sessionId\":\"$sid\"}" "$url/v1/keys/list")" \
    | jq -r '.result[0].keyAlias // empty')
  call -H "$header" -d "{\"params\":{\"keyAlias\":$(json_text "$alias")},\"sessionId\":\"$sid\"}" \
    "$url/v1/keys/current/set" >/dev/null
  body "$(call -H "$header" \
    -d "{\"params\":{\"dataForSign\":\"5061796d656e74\",\"attached\":true,\"signedAttributes\":{}},\"sessionId\":\"$sid\"}" \
    "$url/v1/key/sign")" | jq -r '.error.code // "signed"'
}
echo cancel >"$window_action"
: >"$window_titles"
cancelled=0
for i in $(seq 20); do
  [ "$(cancelled_signing "https://site$i-orvex-test.example")" = 325 ] && cancelled=$((cancelled + 1))
done
asked=$(wc -l <"$window_titles")
[ "$cancelled" = 20 ] && [ "$asked" = 20 ]
check "20 sites' signings, each in a session of its own, are cancelled in their password windows" $? \
  "($cancelled cancelled, $asked windows)"
