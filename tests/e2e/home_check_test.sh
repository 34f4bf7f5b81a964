#!/usr/bin/env bash
# home_untouched.sh, in a mount namespace of its own with an empty folder over root's home: a home
# with an installation of its own (./run.sh's) keeps passing while that installation's service writes
# its property file; a test's own traces fail it, with and without such an installation.
# Usage: home_check_test.sh SOURCE_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root"; exit 77; fi
if [ -z "${ORVEX_HOME_CHECK_NAMESPACE:-}" ]; then
  exec env ORVEX_HOME_CHECK_NAMESPACE=1 unshare --mount --propagation private -- "$0" "$@"
fi
home=$(getent passwd 0 | cut -d: -f6)
check_script=$(mktemp) state=$(mktemp)
trap 'rm -f "$check_script" "$state"' EXIT
cp "$src/tests/e2e/home_untouched.sh" "$check_script"   # the sources may lie under the home
mount -t tmpfs -o mode=700 orvex-test-home "$home" || { echo "FAIL no private home"; exit 1; }
fail=0
check() { if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1 ${3:-}"; fail=1; fi; }
passes() { bash "$check_script" compare "$state" >/dev/null; }
fresh() {  # fresh yes|no: an empty home, with or without an installation, recorded
  find "$home" -mindepth 1 -delete
  mkdir -p "$home/.config"
  if [ "$1" = yes ]; then
    mkdir -p "$home/Library/Application Support/ORVEX/ORVEX Darezu Host" "$home/Applications/ORVEX Darezu.app"
    printf 'first\n' >"$home/.orvexsigner"
  fi
  bash "$check_script" record "$state"
}

fresh yes
passes; check "an untouched home with an installation passes" $?
printf 'written by the service\n' >"$home/.orvexsigner"; : >"$home/.orvexsigner.keys"; : >"$home/.orvexsigner.lock"
passes; check "the installation's service writing its property file passes" $?
mkdir "$home/.local"
! passes; check "a new name at the top of the home fails" $?
rmdir "$home/.local"
rm -rf "$home/Applications"
! passes; check "an installation removed fails" $?

fresh no
passes; check "an untouched home without an installation passes" $?
: >"$home/.orvexsigner"
! passes; check "without an installation, a property file made during the tests fails" $?
exit $fail
