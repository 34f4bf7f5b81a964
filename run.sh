#!/usr/bin/env bash
# Installs what is missing, builds, installs the system into your installation folder and starts
# the local HTTPS server.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/setup-locale.sh
# a product build: the test code-signing certificate is for the tests' own installations only, and
# the tests themselves are built by ./test.sh
BUILD_DIR=build-release BUILD_TARGET=product CMAKE_ARGS="${CMAKE_ARGS:-} -DORVEX_TEST_CODESIGN_CERT=OFF" \
  ./scripts/build.sh
host="$(getent passwd "$(id -u)" | cut -d: -f6)/Library/Application Support/ORVEX/ORVEX Darezu Host"
if [ -f "$host/nginx.pid" ]; then
  "$host/ORVEXSignerHost" -s stop || true
  for _ in $(seq 50); do [ -f "$host/nginx.pid" ] || break; sleep 0.1; done
fi
# The installation's transcript goes to the system's installation log, which the control panel's
# diagnostic archive carries, when that log may be written.
install_log=/var/log/install.log
if [ -w "$install_log" ] || { [ ! -e "$install_log" ] && [ -w "$(dirname "$install_log")" ]; }; then
  { echo "== $(date -u '+%Y-%m-%d %H:%M:%S') installation for $(id -un)"; ./scripts/install-system.sh build-release; } 2>&1 |
    tee -a "$install_log"
else
  ./scripts/install-system.sh build-release
fi
# The control panel starts with the desktop user's session (its uninstallation removes this entry).
user_home="$(getent passwd "$(id -u)" | cut -d: -f6)"
mkdir -p "$user_home/.config/autostart"
cat >"$user_home/.config/autostart/QSHControlPanel.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=ORVEX Darezu
Exec="$user_home/Applications/ORVEX Darezu.app/Contents/MacOS/QSHControlPanel"
X-GNOME-Autostart-enabled=true
ENTRY
# On a terminal, offer the desktop user a first key container of the CSP stand-in.
admin=/opt/cprocsp/bin/orvex-csp-admin
if [ -t 0 ] && [ -t 1 ] && [ -x "$admin" ] && [ -z "$("$admin" list 2>/dev/null)" ]; then
  read -r -p "Make a first CSP key container for $(id -un)? [y/N] " answer
  if [ "${answer,,}" = y ]; then
    read -r -p "Container name [orvex]: " container
    read -r -s -p "Password: " password; echo
    read -r -s -p "Password again: " again; echo
    if [ -n "$password" ] && [ "$password" = "$again" ]; then
      printf '%s\n' "$password" | "$admin" create "${container:-orvex}" || echo "No container was made."
    else
      echo "The passwords are empty or differ; no container was made."
    fi
    unset password again
  fi
fi
"$host/ORVEXSignerHost"
port=$(sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$host/conf/nginx.conf")
name=$(sed -n 's/^ORVEX_HOST_NAME:[A-Z]*=//p' build-release/CMakeCache.txt); name=${name:-orvex-signer.localhost}
echo "The local server answers on https://$name:$port (127.0.0.1 and ::1). Open a session:"
echo "  curl --cacert \"$host/conf/ca.crt\" --resolve $name:$port:127.0.0.1 \\"
echo "       -H 'Origin: https://bank.example' -d '{\"params\":{}}' https://$name:$port/v1/session/open"
echo "Stop it with: \"$host/ORVEXSignerHost\" -s stop"
