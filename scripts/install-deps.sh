#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the running service need.
# Safe to run again: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git locales
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  nlohmann-json3-dev libtinyxml2-dev libexpat1-dev zlib1g-dev libzip-dev libmbedtls-dev libpcsclite-dev libgmp-dev
  libp11-kit-dev libssl-dev libx11-dev libxrandr-dev
  # the public suffix list and its reader: one site's subdomains share one property quota
  libpsl-dev publicsuffix
  # the running system
  nginx nginx-dev pcscd vsmartcard-vpcd pcsc-tools
  # tools the system calls and the tests cross-check against
  openssl libengine-gost-openssl asn1c opensc softhsm2 p11-kit gnutls-bin python3 python3-pykcs11
  net-tools lsof procps psmisc curl gzip zip unzip xxd binutils file iproute2 passwd util-linux
  chromium
  # the control panel opens folders and links with xdg-open; its tests count a file's reads with strace
  xdg-utils strace
  # a display server without a screen, and an independent GOST R 34.11-94 for the fingerprint's tests
  xvfb rhash
  # the dialog host's window system and its tests
  libgtk-3-dev libgcr-3-dev fonts-liberation xauth xdotool openbox x11-utils x11-xserver-utils
  # the certificate viewer's texts in the session's language (GCR's message catalogues)
  gcr
  # the control panel's status item, and its tests' tray host on a private session bus
  libayatana-appindicator3-dev python3-gi dbus
  # the desktop's proxy settings (GNOME's, read with gsettings)
  libglib2.0-bin gsettings-desktop-schemas
  # the request-path benchmark (scripts/bench-requests.sh)
  wrk
  # a Wayland compositor for the dialogs' tests on that back-end; load beside the suite for timing tests
  weston stress-ng
  # NSS as a browser loads a PKCS#11 module: its tools and library for the module's tests
  libnss3-tools libnss3-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run as root to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
