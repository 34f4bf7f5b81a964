#!/bin/sh
# Writes the desktop session's way to the user's display into conf/env/<uid>.conf of the installation
# folder this script lies in (or the one given): the display, authority, runtime-folder, locale and
# proxy variables of this script's own environment, one nginx "env NAME=VALUE;" line each, in a fixed
# order. The server's workers keep no other variable, and the request process (whose device
# fingerprint reports the proxy) and its dialog windows inherit theirs. A proxy URL loses its user
# name and password ("user:password@") before it is written. A value holding a character that ends
# or groups an nginx directive, a quote or a blank is not written, nor one too long for the server's
# configuration (a NAME=VALUE word of more than 4095 bytes): the server would refuse to start. The
# file is written beside its place, flushed and renamed over it, and the folder flushed, so neither the
# server nor a power cut ever leaves half of it; without any of the variables it is empty.
# Usage: session-env.sh [INSTALLATION_FOLDER]
set -eu
dir=${1:-$(cd "$(dirname "$0")" && pwd)}
umask 077
env_dir="$dir/conf/env"
if [ ! -d "$env_dir" ]; then
    mkdir -p "$env_dir"
    sync -- "$dir/conf"
fi
tmp=$(mktemp "$env_dir/.env-XXXXXX")
trap 'rm -f "$tmp"' EXIT

# The server's configuration reads a word of at most this many bytes.
longest_word=4095

# scheme://user:password@host:port/path -> scheme://host:port/path: the credentials stay in the
# user's own environment.
without_credentials() {
    case $1 in
        *://*) scheme="${1%%://*}://" rest=${1#*://} ;;
        *) scheme= rest=$1 ;;
    esac
    authority=${rest%%[/?#]*}
    tail=${rest#"$authority"}
    printf '%s%s%s' "$scheme" "${authority##*@}" "$tail"
}

for name in DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_RUNTIME_DIR LC_ALL LC_MESSAGES LANG \
    http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    eval "value=\${$name:-}"
    [ -n "$value" ] || continue
    case $name in
        http_proxy | https_proxy | HTTP_PROXY | HTTPS_PROXY) value=$(without_credentials "$value") ;;
    esac
    case "$value" in
        *[\;\{\}\"\'\#\\[:space:]]*)
            echo "session-env: $name holds a character nginx cannot take; not passed on" >&2
            continue ;;
    esac
    if [ $((${#name} + 1 + $(printf '%s' "$value" | wc -c))) -gt $longest_word ]; then
        echo "session-env: $name is too long for the server's configuration; not passed on" >&2
        continue
    fi
    printf 'env %s=%s;\n' "$name" "$value" >>"$tmp"
done
chmod 600 "$tmp"
sync -- "$tmp"
mv -f "$tmp" "$env_dir/$(id -u).conf"
sync -- "$env_dir"
trap - EXIT
