#!/usr/bin/env bash
# Creates the unprivileged user the tests run as wherever they touch a home folder or the
# installation folder, so that no test writes into the home of the user who runs them.
set -euo pipefail
TEST_USER=${ORVEX_TEST_USER:-orvextest}
if [ "$(id -u)" -ne 0 ]; then
  exit 0   # without root, tests that need the user skip themselves
fi
if ! id "$TEST_USER" >/dev/null 2>&1; then
  useradd --create-home --home-dir "/tmp/$TEST_USER-home" --shell /bin/bash "$TEST_USER"
fi
home=$(getent passwd "$TEST_USER" | cut -d: -f6)
mkdir -p "$home"
chown "$TEST_USER:" "$home"
chmod 0700 "$home"
