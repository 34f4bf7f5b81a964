#!/bin/sh
# Writes the desktop session's way to the user's display into conf/env/<uid>.conf of the installation
# folder this script lies in (or the one given): the display, authority, runtime-folder and locale
# variables of this script's own environment, one nginx "env NAME=VALUE;" line each, in a fixed order.
# The server's workers keep no other variable, and the request process and its dialog windows inherit
# theirs. A value holding a character that ends or groups an nginx directive, a quote or a blank is
# not written. The file is replaced by rename, so the server never reads half of it; without any of
# the variables it is empty.
# Usage: session-env.sh [INSTALLATION_FOLDER]
set -eu
dir=${1:-$(cd "$(dirname "$0")" && pwd)}
umask 077
env_dir="$dir/conf/env"
mkdir -p "$env_dir"
tmp=$(mktemp "$env_dir/.env-XXXXXX")
trap 'rm -f "$tmp"' EXIT
for name in DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_RUNTIME_DIR LC_ALL LC_MESSAGES LANG; do
    eval "value=\${$name:-}"
    [ -n "$value" ] || continue
    case "$value" in
        *[\;\{\}\"\'\#\\[:space:]]*)
            echo "session-env: $name holds a character nginx cannot take; not passed on" >&2
            continue ;;
    esac
    printf 'env %s=%s;\n' "$name" "$value" >>"$tmp"
done
chmod 600 "$tmp"
mv -f "$tmp" "$env_dir/$(id -u).conf"
trap - EXIT
