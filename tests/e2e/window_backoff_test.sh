#!/usr/bin/env bash
# A page that asks for a window again as soon as the user cancels it must not hold the service for
# every other site: on the test user's own display (Xvfb, the real dialog host), a page re-asks
# "/gui/select_folder" at once after each answer while each of its panels is cancelled with Escape.
# After the third cancel in a row the page gets no window for a while (its requests are refused at once
# with the held-back error, code 393), so it gets few windows, and another site's "/session/open" is
# answered meanwhile. A site
# whose user cancels once by mistake gets its next window.
# Usage: window_backoff_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no

. "$src/tests/e2e/desktop_session.sh"
. "$src/tests/e2e/harness.sh"

in_session() { as_user_clean "${session[@]}" "$@"; }
dialog_windows() { in_session xdotool search --onlyvisible --classname ORVEXDialogHost 2>/dev/null; }
open_session() {  # open_session ORIGIN
  body "$(call -H "Origin: $1" -d '{"params":{}}' "$url/v1/session/open")" \
    | sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)","sessionId":"\1"}$/\1/p'
}
select_folder() {  # select_folder ORIGIN SESSION: the answer's body, then its status
  curl_as "$user" --max-time 300 -H "Origin: $1" -d "{\"params\":{\"title\":\"T\"},\"sessionId\":\"$2\"}" \
    "$url/v1/gui/select_folder"
}
# Escape on every panel that shows, each counted once in the file named by the dialog host that shows
# it (the X server gives a later client's window the id of an earlier one)
cancel_windows() {  # cancel_windows SECONDS FILE
  local until=$(( $(date +%s) + $1 )) window shower
  while (( $(date +%s) < until )); do
    for window in $(dialog_windows); do
      shower=$(in_session xdotool getwindowpid "$window" 2>/dev/null)
      [ -n "$shower" ] && { grep -qx "$shower" "$2" 2>/dev/null || echo "$shower" >>"$2"; }
      in_session xdotool windowactivate --sync "$window" key --delay 25 Escape 2>/dev/null
    done
    sleep 0.1
  done
}

evil=https://evil.example
bank=https://bank.example
evil_session=$(open_session "$evil")
bank_session=$(open_session "$bank")
[[ -n $evil_session && -n $bank_session ]]; check "both sites open their sessions" $?

# the evil page: asks again as soon as each answer comes
: >"$stage/evil.answers"
( while [ ! -e "$stage/stop" ]; do
    select_folder "$evil" "$evil_session" | tr -d '\n' >>"$stage/evil.answers"; echo >>"$stage/evil.answers"
  done ) &
evil_loop=$!
harness_pids+=("$evil_loop")
# the bank: one session open after another, each noted with its answer
: >"$stage/bank.answers"
( while [ ! -e "$stage/stop" ]; do
    out=$(call -H "Origin: $bank" -d '{"params":{}}' "$url/v1/session/open")
    if [[ $(status "$out") == 200 && $(body "$out") =~ \"result\":\"[0-9a-fA-F]{32}\" ]]; then
      echo answered >>"$stage/bank.answers"
    else
      echo "other $(body "$out" | head -c 200)" >>"$stage/bank.answers"
    fi
    sleep 0.2
  done ) &
bank_loop=$!
harness_pids+=("$bank_loop")

cancel_windows 45 "$stage/windows"
touch "$stage/stop"
# the last requests may still wait: their panels are cancelled too
cancel_windows 5 "$stage/windows"
wait "$bank_loop"
kill "$evil_loop" 2>/dev/null; wait "$evil_loop" 2>/dev/null

windows=$(grep -c . "$stage/windows")
asked=$(grep -c . "$stage/evil.answers")
cancelled=$(grep -c '"result":""' "$stage/evil.answers")
held=$(grep -c '"code":393' "$stage/evil.answers")
answered=$(grep -cx answered "$stage/bank.answers")
echo "evil page: $asked answers ($cancelled cancelled, $held held back) over $windows windows; bank: $answered session opens of $(wc -l <"$stage/bank.answers")"
(( windows >= 3 )); check "the page's first cancelled windows show" $?
(( windows <= 5 )); check "a page re-asking at once after each cancel gets few windows ($windows in 45 s)" $?
(( asked > windows + 5 && held > 5 && cancelled + held >= asked - 1 ))
check "... its further requests are refused as held back at once, without a window" $?
(( answered >= 10 )); check "the bank's requests are answered meanwhile ($answered)" $?

# a site whose user cancels once by mistake is not held back: its next request shows a window (in a
# session of its own: the bank's many session opens above have replaced its first)
bank_session=$(open_session "$bank")
for attempt in 1 2; do
  select_folder "$bank" "$bank_session" >"$stage/bank.panel" &
  asking=$!
  shown=1
  for _ in $(seq 200); do [ -n "$(dialog_windows)" ] && { shown=0; break; }; sleep 0.1; done
  check "the bank's panel $attempt shows" $shown
  # a window takes no key in its first moment: Escape once it takes input
  for window in $(dialog_windows); do activate_for_input "$window" && in_session xdotool key --delay 25 Escape; done
  wait "$asking"
done

[ $fail = 0 ] && echo "window back-off test passed" || { echo "--- error.log"; cat "$dest/logs/error.log"; }
exit $fail
