#!/usr/bin/env bash
# Installs the built system into the current user's installation folder:
#   ~/Library/Application Support/ORVEX/ORVEX Darezu Host   local server, its module and front,
#                                                          configuration, certificate, core library,
#                                                          the panel's start, stop and proxy scripts
#   ~/Applications/ORVEX Darezu.app/Contents/MacOS         the request process Vaviravozor and, when
#                                                          built, the control panel QSHControlPanel
#   ~/Applications/ORVEX Darezu.app/Contents/Resources     the panel's layout and status icon
# A configuration already there keeps its port and log level; a valid certificate is kept.
# The first installation makes a local certificate authority, signs the server's certificate
# for the system's host name with it and throws its key away (conf/ca.crt is what browsers trust).
# A build made with -DORVEX_TEST_CODESIGN_CERT=ON accepts updates signed with the test key, which
# lies in the repository for anyone to use; such a build is installed only for tests, when the
# first argument says so.
# The CSP stand-in (when built) goes to /opt/cprocsp through install-csp.sh, for a product build only (a
# test installation has no CSP). The desktop session's display, authority, runtime-folder,
# locale and proxy variables go to conf/env/<uid>.conf (the server's workers keep no other
# variable; a proxy URL without its user name and password).
# Usage: install-system.sh [--test-installation] [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
test_installation=no
if [ "${1:-}" = --test-installation ]; then
  test_installation=yes
  shift
fi
build=$(cd "${1:-$root/build}" && pwd)
umask 077

host_name=$(sed -n 's/^ORVEX_HOST_NAME:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
host_name=${host_name:-orvex-signer.localhost}
home=$(getent passwd "$(id -u)" | cut -d: -f6)
dest="$home/Library/Application Support/ORVEX/ORVEX Darezu Host"
bundle="$home/Applications/ORVEX Darezu.app/Contents/MacOS"
shipped_conf="$root/vaviravozor/nginx/conf/nginx.conf"

# Copies a file into place by renaming, so that a running program keeps its old file; the file and
# then its folder are flushed, so that a power cut leaves the old file or the new one.
put() {  # put SOURCE TARGET MODE
  local tmp
  tmp=$(mktemp "$(dirname "$2")/.install-XXXXXX")
  cp "$1" "$tmp"
  chmod "$3" "$tmp"
  sync "$tmp"
  mv -f "$tmp" "$2"
  sync "$(dirname "$2")"
}

need() {
  [ -f "$1" ] || { echo "install-system: missing $1 (build first)" >&2; exit 1; }
}

need "$build/vaviravozor/server/ngx_http_orvex_module.so"
need "$build/vaviravozor/server/libORVEXFront.so"
need "$build/vaviravozor/Vaviravozor"
need /usr/sbin/nginx

# The test certificate's name is in every program that checks update signatures when the build
# pins it.
test_pins=$(grep -l -a -F "ORVEX Darezu Test Code Signing" "$build/vaviravozor/server/libORVEXFront.so" \
  "$build/vaviravozor/Vaviravozor" || true)
if [ -n "$test_pins" ] && [ $test_installation = no ]; then
  echo "install-system: $build is a test build: it trusts updates signed with the test code-signing" >&2
  echo "key from the repository. Install a product build (configured without ORVEX_TEST_CODESIGN_CERT)," >&2
  echo "or pass --test-installation for a test installation." >&2
  exit 1
fi

mkdir -p "$dest"/{bin,modules,conf,logs,tmp,temp} "$bundle"
chmod 700 "$dest" "$dest/tmp"

put /usr/sbin/nginx "$dest/bin/ORVEXSignerHost" 755
put "$root/vaviravozor/nginx/host/ORVEXSignerHost" "$dest/ORVEXSignerHost" 755
put "$root/vaviravozor/nginx/host/session-env.sh" "$dest/session-env.sh" 755
# the control panel starts, stops and uninstalls the server through these
for script in start.sh stop.sh clearproxy.sh; do
  put "$root/panel/host/$script" "$dest/$script" 755
done
put "$build/vaviravozor/server/ngx_http_orvex_module.so" "$dest/modules/ngx_http_orvex_module.so" 755
put "$build/vaviravozor/server/libORVEXFront.so" "$dest/modules/libORVEXFront.so" 755
put "$build/vaviravozor/Vaviravozor" "$bundle/Vaviravozor" 755
if [ -f "$build/api/libORVEXSigner.so" ]; then
  put "$build/api/libORVEXSigner.so" "$dest/libORVEXSigner.so" 755
else
  echo "install-system: the core library is not built; requests will answer error 106" >&2
fi
# The dialog host: the core library shows its windows through it.
if [ -f "$build/dialogs/host/ORVEXDialogHost" ]; then
  put "$build/dialogs/host/ORVEXDialogHost" "$bundle/ORVEXDialogHost" 755
fi
if [ -f "$build/panel/QSHControlPanel" ]; then
  put "$build/panel/QSHControlPanel" "$bundle/QSHControlPanel" 755
fi
# The panel's window and menu layout and its status icon, among the bundle's resources.
if [ -f "$root/panel/resources/QSHControlPanel.json" ]; then
  resources="$(dirname "$bundle")/Resources"
  mkdir -p "$resources"
  put "$root/panel/resources/QSHControlPanel.json" "$resources/QSHControlPanel.json" 644
  put "$root/base/system/data/icon.png" "$resources/QSHStatusIcon.png" 644
fi
if [ -f "$build/module/libpkcs11-didavo.so" ]; then
  put "$build/module/libpkcs11-didavo.so" "$dest/libpkcs11-didavo.so" 755
fi

# The shipped configuration, with the port and log level of the one installed before.
conf_tmp=$(mktemp "$dest/conf/.nginx-XXXXXX")
cp "$shipped_conf" "$conf_tmp"
if [ -f "$dest/conf/nginx.conf" ]; then
  port=$(sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$dest/conf/nginx.conf" | head -n 1)
  level=$(sed -n 's/.*error_log logs\/error\.log \([a-z]*\);.*/\1/p' "$dest/conf/nginx.conf" | head -n 1)
  [ -n "$port" ] && sed -i -e "s/listen 127\.0\.0\.1:[0-9]\{4\}/listen 127.0.0.1:$port/" \
    -e "s/listen \[::1\]:[0-9]\{4\}/listen [::1]:$port/" "$conf_tmp"
  [ -n "$level" ] && sed -i "s/error_log logs\/error\.log [a-z]*;/error_log logs\/error.log $level;/" "$conf_tmp"
fi
chmod 644 "$conf_tmp"
sync "$conf_tmp"
mv -f "$conf_tmp" "$dest/conf/nginx.conf"
sync "$dest/conf"

# The server's certificate: kept while it names the host and stays valid for 30 more days.
cert="$dest/conf/server.crt" key="$dest/conf/server.key"
if ! { [ -f "$cert" ] && [ -f "$key" ] \
       && openssl x509 -in "$cert" -noout -checkend 2592000 >/dev/null 2>&1 \
       && openssl x509 -in "$cert" -noout -ext subjectAltName 2>/dev/null | grep -q "DNS:$host_name\$"; }; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
    -subj "/O=ORVEX/CN=ORVEX Darezu local CA $(hostname) $(id -un)" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/O=ORVEX/CN=$host_name" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:$host_name" >"$work/server.ext"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial \
    -days 825 -sha256 -extfile "$work/server.ext" -out "$work/server.crt" 2>/dev/null
  # the authority signs nothing else: its key goes
  rm -f "$work/ca.key"
  put "$work/server.key" "$key" 600
  put "$work/server.crt" "$cert" 644
  put "$work/ca.crt" "$dest/conf/ca.crt" 644
fi

# The CSP stand-in and its admin tool, for a product build only: a test build's core library looks
# for the CSP inside the build tree alone (so that every test sees the machine it sets up), never in
# /opt/cprocsp, so a test installation has no CSP at all.
if [ $test_installation = yes ]; then
  echo "install-system: a test installation has no CSP: a test build's core library looks for one only" >&2
  echo "inside its build tree (test-csp/none/), so CSP containers (key-store type 2) answer that no CSP" >&2
  echo "is installed. The CSP stand-in is not installed into /opt/cprocsp; a product build installs it." >&2
else
  "$root/scripts/install-csp.sh" "$build"
fi

# The desktop session's display, authority, runtime-folder, locale and proxy variables, for the
# server's workers (which keep only TZ) and so for the request process's dialog windows, its device
# fingerprint and the CSP's password program. The launcher writes them again whenever it starts the server inside a desktop session.
"$dest/session-env.sh" "$dest"

echo "Installed into $dest"
echo "Local server: \"$dest/ORVEXSignerHost\" (start), with -s stop / -s reload"
echo "Certificate authority for browsers: $dest/conf/ca.crt (host name $host_name)"
