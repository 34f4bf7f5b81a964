#!/usr/bin/env bash
# The installation's CSP and display parts, as root: a test installation says that it has no CSP and
# leaves /opt/cprocsp alone; install-csp.sh (which a product installation runs) puts the CSP stand-in
# there without touching files it did not put, also on a second run; the desktop session's DISPLAY and
# XAUTHORITY reach the server configuration through its include, which nginx accepts with and without
# the file.
# It runs in a mount namespace of its own, with empty folders over root's home and over /opt/cprocsp
# (over /opt where that has none): the system that ./run.sh installs there for the running user (and
# the server it runs) stays as it is, and the test runs beside it.
# Usage: install_system_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root"; exit 77; fi
if [ -z "${ORVEX_INSTALL_TEST_NAMESPACE:-}" ]; then
  exec env ORVEX_INSTALL_TEST_NAMESPACE=1 unshare --mount --propagation private -- "$0" "$@"
fi
home=$(getent passwd 0 | cut -d: -f6)
csp_mount=/opt/cprocsp; [ -d "$csp_mount" ] || csp_mount=/opt
# the sources and the build stay reachable when they lie under a folder that gets covered
reachable=$(mktemp -d)
for covered in "$home" "$csp_mount"; do
  for name in src build; do
    case ${!name}/ in
      "$covered"/*)
        mkdir -p "$reachable/$name"
        mount --bind "$covered" "$reachable/$name" || { echo "FAIL no bind mount of $covered"; exit 1; }
        printf -v "$name" '%s' "$reachable/$name/${!name#"$covered"/}" ;;
    esac
  done
done
mount -t tmpfs -o mode=700 orvex-test-home "$home" || { echo "FAIL no private home"; exit 1; }
mount -t tmpfs -o mode=755 orvex-test-opt "$csp_mount" || { echo "FAIL no private $csp_mount"; exit 1; }
dest="$home/Library/Application Support/ORVEX/ORVEX Darezu Host"
fail=0
check() { if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1 ${3:-}"; fail=1; fi; }
cleanup() {
  umount -l "$home" "$csp_mount" 2>/dev/null
  for name in src build; do umount -l "$reachable/$name" 2>/dev/null && rmdir "$reachable/$name"; done
  rmdir "$reachable" 2>/dev/null
}
trap cleanup EXIT

mkdir -p /opt/cprocsp/lib
printf 'not ours\n' >/opt/cprocsp/lib/libcapi20.so
# only the given session variables: the test's own (a language, say) would reach the file too
install_run() {
  env -i PATH="$PATH" DISPLAY="$1" XAUTHORITY="$2" "$src/scripts/install-system.sh" --test-installation "$build" >/dev/null 2>&1
}

notice=$(env -i PATH="$PATH" DISPLAY=:42 XAUTHORITY=/tmp/orvex-xauth "$src/scripts/install-system.sh" --test-installation "$build" 2>&1 >/dev/null)
check "first installation" $?
[[ $notice == *"test installation has no CSP"*"not installed into /opt/cprocsp"* ]]
check "a test installation says that it has no CSP" $? "$notice"
[ "$(ls -A /opt/cprocsp/lib)" = libcapi20.so ] && [ ! -e /opt/cprocsp/bin ]
check "a test installation installs no CSP" $?
install_run :42 /tmp/orvex-xauth; check "second installation" $?

"$src/scripts/install-csp.sh" "$build" >/dev/null 2>&1; check "the CSP stand-in's installation" $?
"$src/scripts/install-csp.sh" "$build" >/dev/null 2>&1; check "its second installation" $?
[ "$(cat /opt/cprocsp/lib/libcapi20.so)" = "not ours" ]; check "a foreign CSP file stays as it was" $?
cmp -s /opt/cprocsp/lib/libcapi10.so "$build/platform/csp/lib/libcapi10.so"; check "libcapi10 installed" $?
cmp -s /opt/cprocsp/lib/librdrsup.so "$build/platform/csp/lib/librdrsup.so"; check "librdrsup installed" $?
[ -x /opt/cprocsp/bin/orvex-csp-admin ]; check "admin tool installed" $?
cmp -s /opt/cprocsp/libexec/orvex-csp-askpass "$build/platform/csp/libexec/orvex-csp-askpass"
check "the password window installed beside the libraries' folder, where they look for it" $?

env_file="$dest/conf/env/0.conf"
[ "$(cat "$env_file")" = "$(printf 'env DISPLAY=:42;\nenv XAUTHORITY=/tmp/orvex-xauth;')" ]
check "the env file holds the session's display" $?
[ "$(stat -c '%u %a' "$env_file")" = "0 600" ]; check "the env file is the user's own" $?
nginx -t -q -p "$dest/" -c conf/nginx.conf >/dev/null 2>&1; check "nginx -t with the env file" $?

install_run ':1;user nobody' /tmp/orvex-xauth; check "installation with a hostile DISPLAY" $?
! grep -q 'nobody' "$env_file"; check "a DISPLAY with a semicolon is not passed on" $?
grep -qx 'env XAUTHORITY=/tmp/orvex-xauth;' "$env_file"; check "XAUTHORITY still passed on" $?
install_run $':1\n}' ''; check "installation with a DISPLAY holding a line break and a brace" $?
[ -f "$env_file" ] && [ ! -s "$env_file" ]; check "nothing to pass on leaves an empty env file" $?
nginx -t -q -p "$dest/" -c conf/nginx.conf >/dev/null 2>&1; check "nginx -t with the empty env file" $?
long_lang=$(head -c 5000 /dev/zero | tr '\0' a)
env -i PATH="$PATH" DISPLAY=:42 LANG="$long_lang" "$src/scripts/install-system.sh" --test-installation "$build" >/dev/null 2>&1
check "installation with a LANG of 5000 characters" $?
[ "$(cat "$env_file")" = 'env DISPLAY=:42;' ]; check "a value too long for nginx is left out" $? "$(head -c 200 "$env_file")"
nginx -t -q -p "$dest/" -c conf/nginx.conf >/dev/null 2>&1; check "nginx -t with the rest" $?
rm -f "$env_file"
nginx -t -q -p "$dest/" -c conf/nginx.conf >/dev/null 2>&1; check "nginx -t without the env file" $?
exit $fail
