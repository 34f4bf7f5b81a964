#!/usr/bin/env bash
# The dialog tests run GTK (in the dialog host they start, and in the test program itself); what GTK
# keeps for its user (the recently used files, settings) goes into a home of the test's own, never into
# the home of the user who runs the tests. The save-panel cases of the dialog host's tests and the GTK
# back-end's tests run as the test user with HOME set to a fresh empty folder; afterwards neither that
# folder nor the test user's own home (where a program without HOME keeps its files) holds anything new.
# Usage: own_home_test.sh DIALOG_HOST_TESTS GTK_TESTS   (as root; exit 77 = skipped)
set -uo pipefail
host_tests=$1 gtk_tests=$2
user=${ORVEX_TEST_USER:-orvextest}
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to act as the test user $user"; exit 77; }
id "$user" >/dev/null 2>&1 || { echo "SKIP: no test user $user (scripts/setup-test-user.sh)"; exit 77; }
own_home=$(getent passwd "$user" | cut -d: -f6)
work=$(mktemp -d /tmp/orvex-own-home-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fresh="$work/home"
mkdir "$fresh" && chown "$user" "$fresh" && chmod 700 "$fresh"
touch "$work/before"
# a file written in the same second as the mark must still count as newer
sleep 1.1
fail=0
check() { if [ "$2" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1${3:+: $3}"; fail=1; fi; }
as_test_user() { runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$fresh" LANG=C.UTF-8 "$@"; }

as_test_user "$host_tests" --gtest_filter='DialogHostTest.SavingOverAnExistingFileAsksFirst:DialogHostTest.ANameWithFolders*' \
  >"$work/host.log" 2>&1
check "the dialog host's save-panel cases pass" $? "$(tail -n 20 "$work/host.log")"
as_test_user "$gtk_tests" >"$work/gtk.log" 2>&1
check "the GTK back-end's cases pass" $? "$(tail -n 20 "$work/gtk.log")"

made=$(find "$fresh" -mindepth 1 2>/dev/null)
[ -z "$made" ]; check "the HOME given to the tests stays empty" $? "$made"
if [ -d "$own_home" ]; then
  # the core library's own files there (.orvexsigner*) belong to whatever program of ours runs as the test
  # user meanwhile: what is looked for is what GTK keeps
  changed=$(find "$own_home" -newer "$work/before" ! -path "$own_home/.orvexsigner*" 2>/dev/null)
  [ -z "$changed" ]; check "nothing in $own_home was made or changed" $? "$changed"
fi
exit $fail
