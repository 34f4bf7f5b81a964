#!/usr/bin/env bash
# p11-kit lists the module from a private module file under a test HOME; pkcs11-tool without any
# PC/SC service shows the software slot alone.
# usage: p11kit_list.sh MODULE
set -euo pipefail
module=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/pkcs11/modules"
# A copy inside the test HOME: the build folder may not be readable by the unprivileged user below.
cp "$module" "$home/libpkcs11-didavo.so"
printf 'module: %s\n' "$home/libpkcs11-didavo.so" >"$home/.config/pkcs11/modules/didavo-test.module"
chmod -R a+rX "$home"

# p11-kit reads no user module files for root: as root (CI), list as the unprivileged "nobody".
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(runuser -u nobody --)
out=$("${as_user[@]}" env HOME="$home" timeout 60 p11-kit list-modules 2>&1) || true
grep -q "didavo-test" <<<"$out" || { echo "FAIL p11-kit does not list the module"; echo "$out"; exit 1; }
grep -q "orvkcs11, build 96b536611090c5d2" <<<"$out" || { echo "FAIL library description"; echo "$out"; exit 1; }
echo "ok   p11-kit list-modules"

# No PC/SC service reachable: point pcsclite at a socket that does not exist.
out=$(PCSCLITE_CSOCK_NAME="$home/no-pcscd.comm" timeout 60 pkcs11-tool --module "$module" -L 2>&1)
grep -q "Slot 0 (0x0): pkcs11-didavo: public software-token slot" <<<"$out" ||
  { echo "FAIL software slot"; echo "$out"; exit 1; }
[ "$(grep -c '^Slot ' <<<"$out")" -eq 1 ] || { echo "FAIL more than one slot"; echo "$out"; exit 1; }
echo "ok   pkcs11-tool -L without PC/SC shows the software slot"
