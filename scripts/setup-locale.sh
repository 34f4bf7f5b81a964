#!/usr/bin/env bash
# Generates the Russian UTF-8 locale that the password checks classify characters in.
# Safe to run again: nothing is done when the locale already exists.
set -euo pipefail

if locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-locale: ru_RU.UTF-8 is missing; run as root to generate it" >&2
  exit 1
fi

if grep -q '^# *ru_RU\.UTF-8 UTF-8' /etc/locale.gen; then
  sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
elif ! grep -q '^ru_RU\.UTF-8 UTF-8' /etc/locale.gen; then
  echo 'ru_RU.UTF-8 UTF-8' >> /etc/locale.gen
fi
locale-gen >/dev/null
