#!/usr/bin/env bash
# The windows of the user's requests reach the user alone. A password container of the CSP stand-in
# asks in the stand-in's own window on the test user's desktop session:
#  1. while that window is open, another site's session open is served beside it within seconds, as
#     beside the dialog host's windows;
#  2. the user logs out (the session's X server ends) and another local user starts an X server that
#     lets every client in (Xvfb -ac) on the number the server's record still names: a page's file
#     panel and its signing with the container show nothing there, and answer what they answer
#     without any display (measured last, with the record emptied and the server started again).
# Usage: display_owner_test.sh SOURCE_DIR BUILD_DIR CORE STAND_IN_DIR CSP_DIR ADMIN_TOOL
#   CORE: a core library that looks for the CSP in CSP_DIR; STAND_IN_DIR: the built CSP stand-in.
# (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2 core=$3 stand_in=$4 csp_dir=$5 admin_tool=$6

ORVEX_E2E_CORE=$core
harness_panel=no
container_asks=window
. "$src/tests/e2e/desktop_session.sh"
. "$src/tests/e2e/harness.sh"
. "$src/tests/e2e/signing/container_fixture.sh"
trap 'container_cleanup; harness_cleanup' EXIT
other=${user}x
ORVEX_TEST_USER=$other "$src/scripts/setup-test-user.sh"

uid=$(id -u "$user")
env_file="$dest/conf/env/$uid.conf"
millis() { date +%s%3N; }
in_session() { as_user_clean "${session[@]}" "$@"; }
origin=(-H "Origin: https://bank.example")
request() {  # request PATH PARAMS [SESSION]: the answer (body, then status)
  local sid=${3:-}
  call "${origin[@]}" -d "{\"params\":$2${sid:+,\"sessionId\":\"$sid\"}}" "$url/v1/$1"
}
# The answer without the session's id, and its status: what is compared between runs.
plain() { printf '%s %s' "$(status "$1")" "$(body "$1" | jq -cS 'del(.sessionId)' 2>/dev/null || body "$1")"; }
# A bank page's signing with the container: the first answer that is an error, else the signature's.
sign_with_container() {
  local sid out store alias
  sid=$(body "$(request session/open '{"isPelmo":false}')" | jq -r '.result // empty')
  out=$(request keystores/list '{"type":2}' "$sid")
  store=$(body "$out" | jq -r '.result[0].id // empty')
  [ -n "$store" ] || { plain "$out"; return; }
  out=$(request keystores/current/set "{\"type\":2,\"id\":$(jq -Rn --arg s "$store" '$s')}" "$sid")
  body "$out" | jq -e '.error' >/dev/null && { plain "$out"; return; }
  out=$(request keys/list '{}' "$sid")
  alias=$(body "$out" | jq -r '.result[0].keyAlias // empty')
  [ -n "$alias" ] || { plain "$out"; return; }
  out=$(request keys/current/set "{\"keyAlias\":$(jq -Rn --arg a "$alias" '$a')}" "$sid")
  body "$out" | jq -e '.error' >/dev/null && { plain "$out"; return; }
  out=$(request key/sign '{"dataForSign":"5061796d656e74","attached":true,"signedAttributes":{}}' "$sid")
  # a signature differs each time: only that there is one is compared
  if body "$out" | jq -e '(.result | type) == "string" and (.result | length) > 0' >/dev/null; then
    echo "$(status "$out") signed"
  else
    plain "$out"
  fi
}
choose_file() { plain "$(request gui/select_file "{\"rootFolder\":\"$home\"}" "$(body "$(request session/open '{}')" | jq -r '.result // empty')")"; }
password_windows() { in_session xdotool search --onlyvisible --classname orvex-csp-askpass 2>/dev/null; }

# 1. The CSP's password window holds the request: another site's session open is served beside it.
sign_with_container >"$stage/signed.out" &
signing=$!
window=
for _ in $(seq 300); do window=$(password_windows | tail -n 1); [ -n "$window" ] && break; sleep 0.1; done
[ -n "$window" ]; check "the container's password is asked in the CSP's window on the user's display" $?
took=$(millis)
out=$(call -H "Origin: https://other.example" -d '{"params":{}}' "$url/v1/session/open")
took=$(( $(millis) - took ))
[[ $(status "$out") == 200 && $(body "$out") =~ \"result\":\"[0-9a-fA-F]{32}\" ]]
check "another site's session open while the password window is open is served beside it" $? "$out"
(( took < 15000 )); check "... within seconds (${took} ms)" $?
if [ -n "$window" ]; then
  activate_for_input "$window"
  in_session xdotool type --delay 25 -- "$container_password"
  in_session xdotool key --delay 25 Return
fi
wait "$signing"
[ "$(cat "$stage/signed.out")" = "200 signed" ]
check "the password typed in the window signs" $? "$(cat "$stage/signed.out")"

# 2. Log-out: the session's server ends; the record still names its display.
number=${display#:}
kill "$(cat "$stage/session/openbox.pid")" "$(cat "$stage/session/xvfb.pid")" 2>/dev/null
for _ in $(seq 100); do
  [ ! -e "/tmp/.X$number-lock" ] && [ ! -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1
done
grep -qx "env DISPLAY=$display;" "$env_file"; check "the record names the ended session's display" $? "$(cat "$env_file")"

# Another user's X server, open to every client, on that number.
other_dir=$stage/other
mkdir -m 700 "$other_dir"; chown "$other" "$other_dir"
runuser -u "$other" -- sh -c 'echo $$ >"$1/xvfb.pid"; exec Xvfb "$2" -ac -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1' \
  _ "$other_dir" "$display" &
for _ in $(seq 100); do [ -s "$other_dir/xvfb.pid" ] && break; sleep 0.1; done
harness_pids+=("$(cat "$other_dir/xvfb.pid")")
as_other() { runuser -u "$other" -- env -i PATH="$user_path" DISPLAY="$display" "$@"; }
served=1
for _ in $(seq 100); do as_other xprop -root >/dev/null 2>&1 && { served=0; break; }; sleep 0.1; done
check "another user's open X server runs on the recorded display" $served
[ "$(stat -L -c %U "/tmp/.X11-unix/X$number" 2>/dev/null)" = "$other" ]
check "... its socket is the other user's" $?

# What shows on the other user's display: noted and closed there (so that a window that appears does
# not hold the request).
seen=$stage/seen-windows
: >"$seen"
(
  while :; do
    for shown in $(as_other xdotool search --onlyvisible --class '.' 2>/dev/null); do
      echo "$(as_other xdotool getwindowname "$shown" 2>/dev/null) ($(as_other xprop -id "$shown" WM_CLASS 2>/dev/null))" >>"$seen"
      as_other xdotool windowkill "$shown" 2>/dev/null
    done
    sleep 0.1
  done
) &
harness_pids+=($!)

foreign_file=$(choose_file)
foreign_sign=$(sign_with_container)
sleep 1  # a window that came with the last answer is seen by the watcher's next look
[ ! -s "$seen" ]; check "nothing of the user's shows on the other user's display" $? "$(sort -u "$seen" | tr '\n' ';')"

# 3. The same requests without any display: the answers the two above must be.
: >"$env_file"
as_user "$dest/ORVEXSignerHost" -s stop
for _ in $(seq 100); do
  [ ! -e "$dest/nginx.pid" ] && [ -z "$(live_pids Vaviravozor)" ] && break; sleep 0.1
done
as_user_clean "$dest/ORVEXSignerHost" >/dev/null || { cat "$dest/logs/error.log"; echo "FAIL server start"; exit 1; }
port=$(sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$dest/conf/nginx.conf")
url="https://$host:$port"
for _ in $(seq 50); do ss -ltnH "sport = :$port" | grep -q . && break; sleep 0.1; done
absent_file=$(choose_file)
absent_sign=$(sign_with_container)
[[ $absent_file == "200 "* && $foreign_file == "$absent_file" ]]
check "the file panel on another user's display answers as without a display" $? \
  "(foreign: $foreign_file; none: $absent_file)"
[[ $absent_sign == "200 "* && $absent_sign != "200 signed" && $foreign_sign == "$absent_sign" ]]
check "signing with the container on another user's display answers as without a display" $? \
  "(foreign: $foreign_sign; none: $absent_sign)"
[ ! -s "$seen" ]; check "... and still nothing showed there" $? "$(sort -u "$seen" | tr '\n' ';')"

[ $fail = 0 ] && echo "display owner test passed" || { echo "--- error.log"; tail -n 20 "$dest/logs/error.log"; }
exit $fail
