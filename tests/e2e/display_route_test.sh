#!/usr/bin/env bash
# The way from the local server to the desktop user's display, end to end. The test user gets a
# desktop session of its own (Xvfb with an -auth cookie file, openbox); the test installation,
# given that session's variables, writes them into conf/env/<uid>.conf, and the server, started
# without any of them, still opens the folder panel of "/gui/select_folder" there: xdotool types a
# folder and the page gets its path. The file holds exactly the display, authority, runtime-folder
# and locale variables, refuses values nginx would read as more than a value, and is the same when
# written twice; without it the request answers "" at once and no window appears; the launcher
# started inside the session writes it again.
# Usage: display_route_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no

. "$src/tests/e2e/desktop_session.sh"
. "$src/tests/e2e/harness.sh"

uid=$(id -u "$user")
env_file="$dest/conf/env/$uid.conf"
in_session() { as_user_clean "${session[@]}" "$@"; }
dialog_windows() { in_session xdotool search --onlyvisible --classname ORVEXDialogHost 2>/dev/null; }
install_with() {  # install_with VAR=VALUE...: the test installation in a session with exactly these
  as_user_clean "$@" "$stage/scripts/install-system.sh" --test-installation "$stage/build" >/dev/null 2>&1
}
nginx_accepts() { as_user_clean /usr/sbin/nginx -t -q -p "$dest/" -c conf/nginx.conf -e logs/error.log >/dev/null 2>&1; }
restart() {  # restart [VAR=VALUE...]: the server stopped, its request process gone, started again
  as_user "$dest/ORVEXSignerHost" -s stop
  for _ in $(seq 100); do
    [ ! -e "$dest/nginx.pid" ] && [ -z "$(live_pids Vaviravozor)" ] && break
    sleep 0.1
  done
  as_user_clean "$@" "$dest/ORVEXSignerHost" || { cat "$dest/logs/error.log"; echo "FAIL server start"; exit 1; }
  port=$(sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$dest/conf/nginx.conf")
  url="https://$host:$port"
  for _ in $(seq 50); do ss -ltnH "sport = :$port" | grep -q . && break; sleep 0.1; done
}
origin=(-H "Origin: https://bank.example")
open_session() {
  body "$(call "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")" \
    | sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)","sessionId":"\1"}$/\1/p'
}
select_folder() {  # select_folder SESSION: the request's answer (body, then status)
  call "${origin[@]}" -d "{\"params\":{\"title\":\"\",\"rootFolder\":\"$start_folder\"},\"sessionId\":\"$1\"}" \
    "$url/v1/gui/select_folder"
}
# Asks for a folder; once the panel shows, types the chosen folder's path into it. The answer goes to
# out.
choose_folder() {
  local sid out_file request window windows
  sid=$(open_session)
  out_file=$(mktemp)
  select_folder "$sid" >"$out_file" &
  request=$!
  for _ in $(seq 200); do window=$(dialog_windows | tail -n 1); [ -n "$window" ] && break; sleep 0.1; done
  if [ -n "$window" ]; then
    # the panel as the window tree shows it: what the no-display case looks for
    windows=$(in_session xwininfo -root -tree)
    grep -q ORVEXDialogHost <<<"$windows"
    check "the panel is in the display's window tree" $?
    activate_for_input "$window"
    # a leading "/" opens the panel's location field
    in_session xdotool type --delay 25 -- "$chosen_folder"
    in_session xdotool key --delay 25 Return
  fi
  wait "$request"
  out=$(cat "$out_file")
  rm -f "$out_file"
}

start_folder="$home/orvex-display-start"
chosen_folder="$home/orvex-display-chosen"
as_user mkdir -p "$start_folder" "$chosen_folder"
trap 'harness_cleanup; rm -rf "$start_folder" "$chosen_folder"' EXIT

# 1. The installation's file, as the server that just started without any session variable read it.
[ "$(cat "$env_file")" = "$(printf 'env DISPLAY=%s;\nenv XAUTHORITY=%s;' "$display" "$auth")" ]
check "the test installation writes the session's display and authority" $? "$(cat "$env_file")"
[ "$(stat -c '%U %a' "$env_file")" = "$user 600" ]; check "the file is the user's own, mode 600" $?

choose_folder
[[ $(status "$out") == 200 && $(body "$out") == "{\"result\":\"$chosen_folder\",\"sessionId\":"* ]]
check "the folder panel opens on the session's display and the page gets the typed folder" $? "$out"
# the host closes the panel before it answers; the display may take a moment to show it gone
for _ in $(seq 50); do [ -z "$(dialog_windows)" ] && break; sleep 0.1; done
[ -z "$(dialog_windows)" ]; check "the panel is gone after the choice" $?

# 2. Exactly the named variables, in a fixed order; the rest of the session stays out.
full=(DISPLAY="$display" XAUTHORITY="$auth" WAYLAND_DISPLAY=wayland-9 XDG_RUNTIME_DIR="/run/user/$uid"
      LC_ALL=ru_RU.UTF-8 LC_MESSAGES=en_US.UTF-8 LANG=ru_RU.UTF-8)
noise=(LD_PRELOAD=/tmp/orvex-preload.so GTK_MODULES=orvex-module HOME="$home" USER="$user"
       DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/orvex-bus XDG_SESSION_TYPE=x11 LANGUAGE=ru TZ=UTC)
expected=$(printf 'env %s;\n' "${full[@]}")
install_with "${full[@]}" "${noise[@]}"; check "installation with a whole session" $?
[ "$(cat "$env_file")" = "$expected" ]; check "the file holds exactly the named variables" $? "$(cat "$env_file")"
cp "$env_file" "$stage/first.conf"
install_with "${full[@]}" "${noise[@]}"
cmp -s "$env_file" "$stage/first.conf"; check "written twice, the file is the same" $?
nginx_accepts; check "nginx -t with the whole session's file" $?

# values nginx would read as further directives or words
install_with DISPLAY="$display" XAUTHORITY="$auth" LC_MESSAGES='en_US.UTF-8;user root' \
  LANG=$'ru_RU.UTF-8\nload_module /tmp/orvex.so' WAYLAND_DISPLAY='wayland-0 }' XDG_RUNTIME_DIR='/run/"x"'
check "installation with hostile values" $?
[ "$(cat "$env_file")" = "$(printf 'env DISPLAY=%s;\nenv XAUTHORITY=%s;' "$display" "$auth")" ]
check "a value with ';', a line break, a blank or a quote does not reach the file" $? "$(cat "$env_file")"

# no session at all: an empty file, which nginx and the front's check take
install_with; check "installation without a session" $?
[ -f "$env_file" ] && [ ! -s "$env_file" ]; check "without a session the file is empty" $?
nginx_accepts; check "nginx -t with the empty file" $?
# nginx -t loads the server's module, which runs the front's configuration check: a copy that
# differs by one comment line is refused, so the pass above is the front's too
as_user sh -c 'sed "1i # changed" "$1/conf/nginx.conf" >"$1/conf/changed.conf"' _ "$dest"
checked=$(as_user_clean /usr/sbin/nginx -t -p "$dest/" -c conf/changed.conf -e logs/error.log 2>&1)
[[ $? != 0 && $checked == *"Check nginx config hash check failed"* ]]
check "the front's configuration check runs in nginx -t" $? "$checked"
rm -f "$dest/conf/changed.conf"

# 3. Without the file: no display, so no window, and the answer comes at once.
rm -f "$env_file"
restart
sid=$(open_session)
began=$(date +%s%N)
out=$(select_folder "$sid")
took=$(( ($(date +%s%N) - began) / 1000000 ))
[[ $(status "$out") == 200 && $(body "$out") == '{"result":"","sessionId":'* ]]
check "without the file the folder request answers \"\"" $? "$out"
(( took < 5000 )); check "... at once" $? "(${took} ms)"
windows=$(in_session xwininfo -root -tree)
! grep -q ORVEXDialogHost <<<"$windows"; check "... and no window appeared" $?

# 4. The launcher started inside the session writes the file again, and the request process that
#    the server starts reaches the display.
restart "${session[@]}"
[ "$(cat "$env_file")" = "$(printf 'env DISPLAY=%s;\nenv XAUTHORITY=%s;' "$display" "$auth")" ]
check "the launcher started in the session writes the file" $? "$(cat "$env_file" 2>&1)"
choose_folder
[[ $(status "$out") == 200 && $(body "$out") == "{\"result\":\"$chosen_folder\",\"sessionId\":"* ]]
check "the request process of the launcher's server reaches the display" $? "$out"

# a start without a session leaves the file as it is
cp "$env_file" "$stage/session.conf"
restart
cmp -s "$env_file" "$stage/session.conf"; check "a start outside a session keeps the file" $?
exit $fail
