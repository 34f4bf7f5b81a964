#!/usr/bin/env bash
# Installs the CSP stand-in and its admin tool from a build into /opt/cprocsp (root or password-less
# sudo needed), never over a file there that this script did not install: the list of what it
# installed, with checksums, lies beside the libraries; a file that is not on it, or that changed
# since, belongs to someone else. install-system.sh runs it for a product build.
# Usage: install-csp.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
umask 077
csp_root=/opt/cprocsp
csp_list="$csp_root/lib/.orvex-stand-in"
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}
install_csp_file() {  # install_csp_file SOURCE TARGET MODE
  local recorded current
  if [ -e "$2" ] || [ -L "$2" ]; then
    recorded=$(as_root sed -n "s|^\([0-9a-f]\{64\}\)  $2\$|\1|p" "$csp_list" 2>/dev/null || true)
    current=$(as_root sha256sum "$2" 2>/dev/null | cut -d' ' -f1 || true)
    if [ -z "$recorded" ] || [ "$recorded" != "$current" ] || [ -L "$2" ]; then
      echo "install-csp: $2 was not installed here; left as it is" >&2
      return 0
    fi
  fi
  as_root install -D -m "$3" -o root -g root "$1" "$2"
  as_root sed -i "\|  $2\$|d" "$csp_list"
  sha256sum "$1" | sed "s|  .*|  $2|" | as_root tee -a "$csp_list" >/dev/null
}
csp_built="$build/platform/csp/lib"
if [ ! -f "$csp_built/libcapi10.so" ] || [ ! -f "$build/platform/csp/tool/orvex-csp-admin" ]; then
  exit 0  # not built
fi
if ! as_root true 2>/dev/null; then
  echo "install-csp: no root rights; the CSP stand-in is not installed into $csp_root" >&2
  exit 0
fi
as_root install -d -m 755 -o root -g root "$csp_root/lib" "$csp_root/bin" "$csp_root/libexec"
as_root touch "$csp_list"
for lib in libcapi10.so libcapi20.so librdrsup.so; do
  install_csp_file "$csp_built/$lib" "$csp_root/lib/$lib" 755
done
install_csp_file "$build/platform/csp/tool/orvex-csp-admin" "$csp_root/libexec/orvex-csp-admin" 755
# the password window the libraries show when the user's csp.conf names no password program
if [ -f "$build/platform/csp/libexec/orvex-csp-askpass" ]; then
  install_csp_file "$build/platform/csp/libexec/orvex-csp-askpass" "$csp_root/libexec/orvex-csp-askpass" 755
fi
launcher=$(mktemp)
printf '%s\n' '#!/bin/sh' 'LD_LIBRARY_PATH=/opt/cprocsp/lib exec /opt/cprocsp/libexec/orvex-csp-admin "$@"' >"$launcher"
install_csp_file "$launcher" "$csp_root/bin/orvex-csp-admin" 755
rm -f "$launcher"
