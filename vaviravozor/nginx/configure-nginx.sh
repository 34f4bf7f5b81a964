#!/usr/bin/env bash
# Prepares a copy of Debian's nginx sources for building our dynamic request module with the
# same flags as the installed nginx (its binary compatibility signature must match).
# Usage: configure-nginx.sh NGINX_SOURCE_DIR BUILD_DIR MODULE_DIR FRONT_LIBS
set -euo pipefail
src=$1 build=$2 module=$3
# The module finds the front beside itself once installed. nginx's configure writes the text
# into the Makefile through a here-document (which takes one level of backslashes), make turns
# "$$" into "$", and the remaining backslash keeps the link command's shell off $ORIGIN.
export ORVEX_FRONT_LIBS="$4 "'-Wl,-rpath,\\\$\$ORIGIN'
rm -rf "$build"
cp -r "$src" "$build"
cd "$build"
. ./conf_flags
if ! ./configure "${NGX_CONF_FLAGS[@]}" \
    --with-cc-opt='-g -O2 -fPIC -fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2' \
    --with-ld-opt='-Wl,-z,relro -Wl,-z,now -fPIC' \
    --add-dynamic-module="$module" >configure.log 2>&1; then
  cat configure.log >&2
  exit 1
fi
