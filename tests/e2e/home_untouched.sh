#!/usr/bin/env bash
# The suite never writes into the home folder of the user who runs it: the tests' installations,
# property files and desktop entries belong in the test user's home or in folders of their own.
# "record" notes what the home holds before the tests; "compare" fails when anything of it was made,
# removed or changed in the meantime (the names at the top, and the system's own files whole).
# When the home holds an installation of the system before the tests (./run.sh made one), its
# property file, keys and lock (.orvexsigner*) belong to that installation's running service, which
# writes them whenever the user's own pages or tools use it: they are left out of the comparison, by
# path. Without an installation there is no service of the user's own, and any of them is a test's.
# Usage: home_untouched.sh record|compare STATE_FILE
set -uo pipefail
mode=$1 state=$2
home=$(getent passwd "$(id -u)" | cut -d: -f6)
installation="Library/Application Support/ORVEX/ORVEX Darezu Host"

snapshot() {  # snapshot yes|no: whether the user's own service writes the property files
  local services_files='^$'
  [ "$1" = yes ] && services_files='^\.orvexsigner'
  echo "own installation $1"
  # every name at the top of the home (not into folders that other programs keep up to date)
  (cd "$home" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | grep -v "$services_files" | LC_ALL=C sort |
     sed 's/^/entry /')
  # the system's own files there: property file, its keys, an installation, an autostart entry
  (cd "$home" && find .orvexsigner* Library/Application\ Support/ORVEX Applications/ORVEX\ Darezu.app \
     .config/autostart/QSHControlPanel.desktop -maxdepth 0 2>/dev/null || true) | grep -v "$services_files" |
     LC_ALL=C sort | (cd "$home" &&
     while IFS= read -r name; do
       if [ -f "$name" ]; then echo "file $(sha256sum <"$name" | cut -d' ' -f1) $name"; else echo "folder $name"; fi
     done)
}

case $mode in
  # the record never fails: every test depends on it, and a missing record fails the comparison
  record)
    own=no; [ -d "$home/$installation" ] && own=yes
    snapshot $own >"$state" || true ;;
  compare)
    [ -f "$state" ] || { echo "FAIL no record of $home from before the tests ($state)"; exit 1; }
    own=$(sed -n '1s/^own installation //p' "$state")
    if changes=$(diff "$state" <(snapshot "${own:-no}")); then
      echo "ok   the tests left $home as they found it"
    else
      echo "FAIL the tests changed $home (< before, > after):"; echo "$changes"; exit 1
    fi ;;
  *) echo "usage: $0 record|compare STATE_FILE" >&2; exit 2 ;;
esac
