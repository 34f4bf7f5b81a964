#!/usr/bin/env bash
# What a page reaches through the exchange folder, end to end through the installed service, its
# panels answered with xdotool on the test user's own display:
#  - a file saved through "/gui/save_file" in the home folder, or one opened through "/gui/select_file"
#    in the folder that holds the home folder, gives the page no exchange folder: "/files/find", "/files/read",
#    "/files/save" and "/files/delete" answer 325 and list, read, write and remove nothing;
#  - a folder granted to one origin (the folder of a file it opened) serves that origin only: another host under the same top-level
#    name, the same host over http, and an unrelated host get 502 and read no stored path through 300;
#  - an archive with "../escape.txt" and "/abs.txt" beside good entries writes the good ones only;
#  - what "/files/save" makes is the user's alone (folders 0700, files 0600), and the request process
#    and the server's workers run with the mask 077;
#  - one Return in a save panel a page opens makes no hidden file (a shell's start-up file): the name the
#    page proposes loses its leading dots, a refused or missing start folder gives the Downloads folder,
#    else the home, data is never added to a hidden file, and adding to a file is asked about as adding,
#    with no as the default;
#  - a page that proposes a hidden folder of the home (.ssh, .config/systemd/user) as its exchange folder
#    is refused without a question; the question for another folder is titled with the asking site and
#    one Return answers no; a save panel's title starts with the asking site;
#  - keys a page times for the moment its question or save panel shows reach nothing: the question is
#    not answered yes, the panel saves nothing;
#  - saving over a file that exists asks the service's own question, which names the asking site: keys
#    timed for the moment it shows (the user's second Return) replace nothing, Return answers no and
#    brings the panel back, and the same keys sent once it takes input replace the file.
# Usage: file_grants_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no

. "$src/tests/e2e/desktop_session.sh"
. "$src/tests/e2e/harness.sh"

in_session() { as_user_clean "${session[@]}" "$@"; }
dialog_windows() { in_session xdotool search --onlyvisible --classname ORVEXDialogHost 2>/dev/null; }
bank=https://bank.example
open_session() {  # open_session ORIGIN
  body "$(call -H "Origin: $1" -d '{"params":{}}' "$url/v1/session/open")" \
    | sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)","sessionId":"\1"}$/\1/p'
}
request() {  # request ORIGIN SESSION PATH PARAMS: the answer's body, then its status
  call -H "Origin: $1" -d "{\"params\":$4,\"sessionId\":\"$2\"}" "$url/v1/$3"
}
property() {  # property ORIGIN SESSION KEY: command 300 by its number
  call -H "Origin: $1" -d "{\"id\":300,\"params\":{\"propertyKey\":\"$3\"},\"sessionId\":\"$2\"}" "$url/"
}
press_until_gone() {  # press_until_gone KEY TIMES: presses KEY until no panel shows, waiting 5 s after each
  local _i _j
  for _i in $(seq "$2"); do
    in_session xdotool key --delay 25 "$1"
    for _j in $(seq 50); do [ -z "$(dialog_windows)" ] && return 0; sleep 0.1; done
  done
  return 1
}
# The dialog window of the bank's question (its title is the site line) or of a panel (the site line, a
# dash and the panel's own title) once it shows; nothing after TRIES looks, PAUSE apart (200, 0.1 s).
# Titles tell them apart, not ids: the X server gives a host that starts after another ended the same ids.
dialog_titled() {  # dialog_titled question|panel [TRIES [PAUSE]]
  local _i window name
  for _i in $(seq "${2:-200}"); do
    for window in $(dialog_windows); do
      name=$(in_session xdotool getwindowname "$window" 2>/dev/null)
      if [ "$1" = question ]; then [[ $name == *": $bank" ]]; else [[ $name == *": $bank — "* ]]; fi \
        && { echo "$window"; return 0; }
    done
    sleep "${3:-0.1}"
  done
}
# Sends a panel request in the background; once the panel shows, types TEXT into it (into a save panel's
# name field, or an open panel's location field; nothing when TEXT is empty) and presses Enter. The
# answer goes to out.
through_panel() {  # through_panel ORIGIN SESSION PATH PARAMS TEXT [save]
  local out_file request window
  # the previous panel's window may take a moment to go; its keys must not go to it
  for _ in $(seq 100); do [ -z "$(dialog_windows)" ] && break; sleep 0.1; done
  out_file=$(mktemp)
  request "$1" "$2" "$3" "$4" >"$out_file" &
  request=$!
  for _ in $(seq 200); do window=$(dialog_windows | tail -n 1); [ -n "$window" ] && break; sleep 0.1; done
  if [ -n "$window" ]; then
    panel_title=$(in_session xdotool getwindowname "$window" 2>/dev/null)
    activate_for_input "$window"
    if [ -n "$5" ]; then
      # a save panel's name field takes a whole path; an open panel takes it in its location field
      if [ "${6:-}" = save ]; then in_session xdotool key --delay 25 ctrl+a; else in_session xdotool key --delay 25 ctrl+l; fi
      in_session xdotool type --delay 25 -- "$5"
    fi
    # the location field completes names once it has read their folder: a Return that comes while its
    # completion list shows only closes the list, so Return is pressed again until the panel goes
    press_until_gone Return 3 || { echo "the panel for $3 stayed open: closed with Escape"; press_until_gone Escape 3; }
  else
    echo "no panel appeared for $3"
  fi
  wait "$request"
  out=$(cat "$out_file")
  rm -f "$out_file"
}
zip_of() {  # zip_of NAME=DATA...: a zip image with the names exactly as given, in base64
  python3 - "$@" <<'EOF'
import base64, io, sys, zipfile
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w") as archive:
    for entry in sys.argv[1:]:
        name, data = entry.split("=", 1)
        archive.writestr(zipfile.ZipInfo(name), data)
print(base64.b64encode(buffer.getvalue()).decode())
EOF
}
is_code() {  # is_code ANSWER CODE
  [[ $(status "$1") == 200 && $(body "$1") == *"\"code\":$2"* ]]
}
mode_of() { stat -c '%a' "$1" 2>/dev/null; }

user_name=$(basename "$home")
secret="$home/.orvex-e2e-secret"
chosen_file="$home/orvex-e2e-chosen.txt"
beside_home="$(dirname "$home")/orvex-e2e-beside-$user_name.txt"
exchange="$home/orvex-e2e-exchange"
downloads="$home/Downloads"
had_downloads=no; [ -e "$downloads" ] && had_downloads=yes
grant="$home/orvex-e2e-grant"
# the start-up and key files a page's one Return must not reach: their state before the test
remember_state() { if [ -e "$1" ]; then sha256sum <"$1"; else echo missing; fi; }
bashrc_before=$(remember_state "$home/.bashrc")
startup_files=("$home/.bash_aliases" "$home/.ssh/authorized_keys" "$home/.config/systemd/user/evil.service"
  "$home/.gnupg/gpg.conf")
startup_before=()
for file in "${startup_files[@]}"; do startup_before+=("$(remember_state "$file")"); done
cleanup_files() {
  rm -rf "$home/orvex-e2e-timed" "$home/orvex-e2e-replace" "$secret" "$home/.orvex-e2e-new" "$chosen_file" "$beside_home" "$exchange" "$home/escape.txt" "$grant"     "$home/bash_aliases" "$home/bashrc"
  [ "$had_downloads" = yes ] || rm -rf "$downloads"
  # what a build that obeys the page leaves: the test user's start-up and key files as they were
  [ "$bashrc_before" != missing ] || rm -f "$home/.bashrc"
  local i
  for i in "${!startup_files[@]}"; do [ "${startup_before[$i]}" != missing ] || rm -f "${startup_files[$i]}"; done
  # what a build that lets the page write beside the home folder leaves there
  find "$(dirname "$home")" -maxdepth 1 -user "$user" -name '.orvex-e2e-*' -delete
}
trap 'harness_cleanup; cleanup_files' EXIT
cleanup_files
as_user sh -c 'umask 077; printf secret >"$1"' _ "$secret"
as_user mkdir -p "$exchange"
as_user sh -c 'printf bank >"$1/bank.txt"' _ "$exchange"
printf beside >"$beside_home"; chmod 644 "$beside_home"

sid=$(open_session "$bank")
[ -n "$sid" ]; check "a session for $bank" $?

# 1. The file the user saves in the home folder names the home folder as its folder.
through_panel "$bank" "$sid" gui/save_file \
  "{\"rootFolder\":\"$home\",\"defaultName\":\"chosen.txt\",\"propertyKey\":\"saved\",\"data\":\"6f6b\"}" \
  "$chosen_file" save
[[ $(status "$out") == 200 && $(body "$out") == *"\"path\":\"$chosen_file\""* && -f $chosen_file ]]
check "the save panel saves the typed file" $? "$out"
[ "$(mode_of "$chosen_file")" = 600 ]; check "the saved file is the user's alone" $? "$(mode_of "$chosen_file")"
# a file opened in the folder that holds the home folder: "<user>/.name" would name the home's own files
through_panel "$bank" "$sid" gui/select_file '{"propertyKey":"parent"}' "$beside_home"
[[ $(status "$out") == 200 && $(body "$out") == *"\"path\":\"$beside_home\""* ]]
check "the open panel answers a file beside the home folder" $? "$out"
image=$(zip_of ".orvex-e2e-secret=overwritten" ".orvex-e2e-new=new" "$user_name/.orvex-e2e-secret=overwritten")
for key in saved parent; do
  out=$(request "$bank" "$sid" files/find "{\"propertyKey\":\"$key\",\"withFolders\":true}")
  is_code "$out" 325 && [[ $(body "$out") != *orvex-e2e* ]]
  check "$key: /files/find answers 325 and lists nothing" $? "$out"
  out=$(request "$bank" "$sid" files/read \
    "{\"propertyKey\":\"$key\",\"entries\":[\".orvex-e2e-secret\",\"$user_name/.orvex-e2e-secret\"]}")
  is_code "$out" 325 && [[ $(body "$out") != *'"result":"'* ]]
  check "$key: /files/read answers 325 and reads nothing" $? "$out"
  out=$(request "$bank" "$sid" files/save "{\"propertyKey\":\"$key\",\"format\":\"base64\",\"zipArchive\":\"$image\"}")
  is_code "$out" 325 && [ "$(cat "$secret")" = secret ] && [ ! -e "$home/.orvex-e2e-new" ]
  check "$key: /files/save answers 325 and writes nothing" $? "$out"
  out=$(request "$bank" "$sid" files/delete \
    "{\"propertyKey\":\"$key\",\"entries\":[\".orvex-e2e-secret\",\"$user_name/.orvex-e2e-secret\"]}")
  is_code "$out" 325 && [ -f "$secret" ]
  check "$key: /files/delete answers 325 and removes nothing" $? "$out"
done

# 2. A folder granted to the bank serves the bank only.
through_panel "$bank" "$sid" gui/select_file '{"propertyKey":"exchange"}' "$exchange/bank.txt"
[[ $(status "$out") == 200 && $(body "$out") == *"\"path\":\"$exchange/bank.txt\""* ]]
check "the open panel answers a file of the exchange folder" $? "$out"
out=$(request "$bank" "$sid" files/find '{"propertyKey":"exchange"}')
[[ $(status "$out") == 200 && $(body "$out") == '{"result":[{"name":"bank.txt","size":"4"}],'* ]]
check "the bank finds its file" $? "$out"
for other in https://evil.example http://bank.example https://attacker.example https://www.bank.example; do
  other_sid=$(open_session "$other")
  out=$(request "$other" "$other_sid" files/find '{"propertyKey":"exchange"}')
  is_code "$out" 502 && [[ $(body "$out") != *bank.txt* ]]
  check "$other: /files/find on the bank's key answers 502" $? "$out"
  out=$(request "$other" "$other_sid" files/read '{"propertyKey":"exchange","entries":["bank.txt"]}')
  is_code "$out" 502; check "$other: /files/read on the bank's key answers 502" $? "$out"
  out=$(request "$other" "$other_sid" files/save \
    "{\"propertyKey\":\"exchange\",\"format\":\"base64\",\"zipArchive\":\"$(zip_of "other.txt=x")\"}")
  is_code "$out" 502 && [ ! -e "$exchange/other.txt" ]
  check "$other: /files/save on the bank's key answers 502" $? "$out"
  out=$(request "$other" "$other_sid" files/delete '{"propertyKey":"exchange","entries":["bank.txt"]}')
  is_code "$out" 502 && [ -f "$exchange/bank.txt" ]
  check "$other: /files/delete on the bank's key answers 502" $? "$out"
  out=$(property "$other" "$other_sid" exchange)
  [[ $(status "$out") == 200 && $(body "$out") == '{"result":null,'* ]]
  check "$other: 300 reads no stored path" $? "$out"
done

# 3. An archive with entries that would land outside: the others are written, the folder and what it
#    holds are the user's alone.
as_user rm -rf "$exchange"
image=$(zip_of "good.txt=good" "../escape.txt=escaped" "/abs-orvex-e2e.txt=absolute" "made/sub.txt=sub")
out=$(request "$bank" "$sid" files/save "{\"propertyKey\":\"exchange\",\"format\":\"base64\",\"zipArchive\":\"$image\"}")
[[ $(status "$out") == 200 && $(body "$out") == '{"result":{},'* ]]
check "an archive with ../escape.txt and /abs.txt beside good entries is taken" $? "$out"
[ "$(cat "$exchange/good.txt" 2>/dev/null)" = good ] && [ "$(cat "$exchange/made/sub.txt" 2>/dev/null)" = sub ]
check "... its good entries are written" $?
[ ! -e "$home/escape.txt" ] && [ ! -e /abs-orvex-e2e.txt ] && [ ! -e "$exchange/abs-orvex-e2e.txt" ] \
  && [ ! -e "$exchange/escape.txt" ]
check "... and the bad ones nowhere" $?
modes="$(mode_of "$exchange") $(mode_of "$exchange/made") $(mode_of "$exchange/good.txt") $(mode_of "$exchange/made/sub.txt")"
[ "$modes" = "700 700 600 600" ]; check "folders 0700 and files 0600" $? "$modes"
for pid in $(live_pids Vaviravozor) $(pgrep -u "$user" -f '^nginx: worker process'); do
  mask=$(sed -n 's/^Umask:[[:space:]]*//p' "/proc/$pid/status")
  [ "$mask" = 0077 ]; check "$(tr -d '\0' <"/proc/$pid/cmdline" | head -c 40) runs with the mask 077" $? "$mask"
done
# 4. One Return in a save panel that a page titled: no hidden file, never the working folder, never added
#    to a start-up file.
hex_of() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
code=$(hex_of $'\necho orvex-e2e-page-code\n')
bank_title="Сбербанк Онлайн: сохранение выписки"
[ -e "$home/.bashrc" ] || as_user sh -c 'printf "# the test user s shell\n" >"$1"' _ "$home/.bashrc"
bashrc_kept=$(sha256sum <"$home/.bashrc")
[ "$had_downloads" = no ] || mv "$downloads" "$downloads.orvex-e2e"
through_panel "$bank" "$sid" gui/save_file \
  "{\"title\":\"$bank_title\",\"defaultName\":\".bash_aliases\",\"rootFolder\":\"$home\",\"data\":\"$code\"}" "" save
[[ $(body "$out") == *"\"path\":\"$home/bash_aliases\""* && ! -e $home/.bash_aliases ]]
check "without a Downloads folder Return saves a visible file in the home, not .bash_aliases" $? "$out"
# the page writes the title's words; the asking site comes first, as in a question's title
[[ $panel_title == "Requested by the site: $bank — $bank_title" || $panel_title == "Запрашивает сайт: $bank — $bank_title" ]]
check "the save panel's title starts with the asking site" $? "$panel_title"
as_user mkdir -p "$downloads"
through_panel "$bank" "$sid" gui/save_file \
  "{\"title\":\"$bank_title\",\"defaultName\":\".bash_aliases\",\"data\":\"$code\"}" "" save
[[ $(body "$out") == *"\"path\":\"$downloads/bash_aliases\""* && ! -e $home/.bash_aliases ]]
check "with no start folder Return saves in the Downloads folder" $? "$out"
through_panel "$bank" "$sid" gui/save_file \
  "{\"title\":\"$bank_title\",\"defaultName\":\".bashrc\",\"rootFolder\":\"$home\",\"saveMode\":1,\"data\":\"$code\"}" "" save
[[ $(body "$out") == *"\"path\":\"$downloads/bashrc\""* && $(sha256sum <"$home/.bashrc") == "$bashrc_kept" ]]
check "adding with the name .bashrc leaves ~/.bashrc alone" $? "$out"
# adding to an existing visible file: the question is about adding, and Return (Cancel) keeps the panel
as_user sh -c 'printf kept >"$1/notes.txt"' _ "$downloads"
out_file=$(mktemp)
request "$bank" "$sid" gui/save_file \
  "{\"defaultName\":\"notes.txt\",\"rootFolder\":\"$downloads\",\"saveMode\":1,\"data\":\"$code\"}" >"$out_file" &
pending=$!
panel=$(dialog_titled panel)
activate_for_input "$panel"; in_session xdotool key --delay 25 Return
question=$(dialog_titled question)
[ -n "$question" ]; check "choosing an existing file to add to asks first, in a question titled with the asking site" $?
activate_for_input "$question"; in_session xdotool key --delay 25 Return
again=$(dialog_titled panel)
[ -n "$again" ] && alive "$pending"; check "Return does not agree: the panel comes back" $?
[ -z "$again" ] || activate_for_input "$again"
press_until_gone Escape 3
wait "$pending"
out=$(cat "$out_file"); rm -f "$out_file"
[[ $(body "$out") == *'"path":""'* && $(cat "$downloads/notes.txt") == kept ]]
check "the cancelled panel added nothing" $? "$out"
as_user rm -f "$downloads/notes.txt" "$downloads/bash_aliases" "$downloads/bashrc" "$home/bash_aliases"
[ "$had_downloads" = no ] || { as_user rm -rf "$downloads"; mv "$downloads.orvex-e2e" "$downloads"; }

# 5. The hidden folders of the home are no exchange folder, whatever their name; the question for another
#    folder names the asking site and answers no to Return.
# Sends the request and presses Return on each window that shows until it is answered; the answer goes
# to out, the titles of the windows to titles.
answer_with_return() {  # answer_with_return ORIGIN SESSION PATH PARAMS
  local out_file pending window
  out_file=$(mktemp)
  request "$@" >"$out_file" &
  pending=$!
  titles=""
  for _ in $(seq 100); do
    alive "$pending" || break
    window=$(dialog_windows | tail -n 1)
    if [ -n "$window" ]; then
      titles+="$(in_session xdotool getwindowname "$window" 2>/dev/null);"
      activate_for_input "$window"; in_session xdotool key --delay 25 Return
      for _ in $(seq 50); do [ -z "$(dialog_windows)" ] && break; sleep 0.1; done
    fi
    sleep 0.1
  done
  wait "$pending"
  out=$(cat "$out_file"); rm -f "$out_file"
}
for target in "$home/.ssh=authorized_keys" "$home/.config/systemd/user=evil.service" "$home/.gnupg=gpg.conf"; do
  folder=${target%%=*} name=${target#*=}
  answer_with_return "$bank" "$sid" files/save \
    "{\"propertyKey\":\"keys\",\"propertyValue\":\"$folder\",\"format\":\"base64\",\"zipArchive\":\"$(zip_of "$name=ssh-ed25519 AAAA page")\"}"
  is_code "$out" 325 && [ -z "$titles" ] && ! grep -qs 'AAAA page' "$folder/$name"
  check "${folder#$home/}: refused without a question, nothing written" $? "$out $titles"
done
as_user mkdir -p "$grant"
answer_with_return "$bank" "$sid" files/save \
  "{\"propertyKey\":\"keys\",\"propertyValue\":\"$grant\",\"format\":\"base64\",\"zipArchive\":\"$(zip_of "a.txt=a")\"}"
is_code "$out" 325 && [ ! -e "$grant/a.txt" ]
check "Return answers the question no" $? "$out"
[[ $titles == "Requested by the site: $bank;" || $titles == "Запрашивает сайт: $bank;" ]]
check "the question is titled with the asking site" $? "$titles"

# 6. A page that knows when its window will show (its own request opens it) times keys for that moment:
#    while the window's delay runs they reach nothing. The same keys sent once the window takes input do
#    what they say, so the timed ones would have, had they reached it.
# Sends the request in the background and, the moment its first window shows, sends the keys; the panel's
# state a moment later goes to timed_state (open / answered), the answer to out.
timed_keys() {  # timed_keys ORIGIN SESSION PATH PARAMS KEYS...
  local out_file pending window
  for _ in $(seq 100); do [ -z "$(dialog_windows)" ] && break; sleep 0.1; done
  out_file=$(mktemp)
  request "$1" "$2" "$3" "$4" >"$out_file" &
  pending=$!
  shift 4
  window=
  for _ in $(seq 2000); do window=$(dialog_windows | tail -n 1); [ -n "$window" ] && break; done
  [ -n "$window" ] && in_session xdotool key --window "$window" "$@" && in_session xdotool key "$@"
  # the keys reached the window or not: it has taken them once it takes input
  ! alive "$pending" || [ -z "$window" ] || activate_for_input "$window"
  if alive "$pending"; then timed_state=open; else timed_state=answered; fi
  press_until_gone Escape 3
  wait "$pending"
  out=$(cat "$out_file"); rm -f "$out_file"
}
timed=$home/orvex-e2e-timed
as_user mkdir -p "$timed"
as_user sh -c 'printf private >"$1/private.txt"' _ "$timed"
# the folder question: Left moves to Yes, space presses it
timed_keys "$bank" "$sid" files/find "{\"propertyKey\":\"timed\",\"propertyValue\":\"$timed\"}" Left space
[ "$timed_state" = open ] && is_code "$out" 325 && [[ $(body "$out") != *private.txt* ]]
check "keys sent as the folder question shows do not answer it yes" $? "$timed_state $out"
# a save panel: a name typed and Return pressed as it shows save nothing
timed_keys "$bank" "$sid" gui/save_file \
  "{\"defaultName\":\"statement.txt\",\"rootFolder\":\"$timed\",\"data\":\"$code\"}" ctrl+a b a s h Return
[ "$timed_state" = open ] && [[ $(body "$out") == *'"path":""'* ]] && [ ! -e "$timed/bash" ] \
  && [ ! -e "$timed/statement.txt" ]
check "a name and Return sent as a save panel shows save nothing" $? "$timed_state $out"
# the same keys once the question takes input answer it yes
out_file=$(mktemp)
request "$bank" "$sid" files/find "{\"propertyKey\":\"timed\",\"propertyValue\":\"$timed\"}" >"$out_file" &
pending=$!
for _ in $(seq 200); do window=$(dialog_windows | tail -n 1); [ -n "$window" ] && break; sleep 0.1; done
activate_for_input "$window"; in_session xdotool key --delay 25 Left space
wait "$pending"
out=$(cat "$out_file"); rm -f "$out_file"
[[ $(status "$out") == 200 && $(body "$out") == *private.txt* ]]
check "the same keys once the question takes input answer it yes" $? "$out"
as_user rm -rf "$timed"

# 7. Saving over a file that exists: the question whether to replace it is the service's own, titled with
#    the asking site. Keys a page times for the moment it shows reach nothing; the same keys once it takes
#    input do what they say.
replace_dir=$home/orvex-e2e-replace
as_user mkdir -p "$replace_dir"
statement=$replace_dir/statement.txt
as_user sh -c 'printf kept >"$1"' _ "$statement"
# Saves the page's bytes through a panel that proposes statement.txt, chooses it with Return once the
# panel takes input and, the moment the next window (the question) shows, sends it KEYS. The question's
# window goes to question, the request to pending, its answer to out_file.
save_over_statement() {  # save_over_statement KEYS...
  local panel
  for _ in $(seq 100); do [ -z "$(dialog_windows)" ] && break; sleep 0.1; done
  out_file=$(mktemp)
  request "$bank" "$sid" gui/save_file \
    "{\"defaultName\":\"statement.txt\",\"rootFolder\":\"$replace_dir\",\"data\":\"$code\"}" >"$out_file" &
  pending=$!
  question=
  panel=$(dialog_titled panel)
  [ -n "$panel" ] || return 0
  activate_for_input "$panel"; in_session xdotool key --delay 25 Return
  question=$(dialog_titled question 1000 0)
  [ -z "$question" ] || { in_session xdotool key --window "$question" "$@"; in_session xdotool key "$@"; }
}
finish_save() {
  alive "$pending" && press_until_gone Escape 3
  wait "$pending"
  out=$(cat "$out_file"); rm -f "$out_file"
}
# the user's second Return, timed by the page
save_over_statement Return
# once the question takes input the timed keys have either answered it or reached nothing
[ -n "$question" ] && activate_for_input "$question" && alive "$pending" && [ "$(cat "$statement")" = kept ]
check "a Return sent as the replace question shows replaces nothing" $?
in_session xdotool key --delay 25 Return
again=$(dialog_titled panel)
[ -n "$again" ] && alive "$pending"; check "Return answers the replace question no: the panel comes back" $?
[ -z "$again" ] || activate_for_input "$again"
finish_save
[[ $(body "$out") == *'"path":""'* && $(cat "$statement") == kept ]]
check "the panel cancelled after a no saves nothing" $? "$out"
# Left moves to yes, space presses it: sent as the question shows, then once it takes input
save_over_statement Left space
[ -n "$question" ] && activate_for_input "$question" && alive "$pending" && [ "$(cat "$statement")" = kept ]
check "Left and space sent as the replace question shows replace nothing" $?
in_session xdotool key --delay 25 Left space
finish_save
[[ $(status "$out") == 200 && $(body "$out") == *"\"path\":\"$statement\""* ]] && grep -q orvex-e2e-page-code "$statement"
check "the same keys once the question takes input replace the file" $? "$out"
as_user rm -rf "$replace_dir"

[ -n "$(live_pids Vaviravozor)" ]; check "the request process is alive" $?
exit $fail
