#!/usr/bin/env bash
# Creates the unprivileged user the tests run as wherever they touch a home folder or the
# installation folder, so that no test writes into the home of the user who runs them.
set -euo pipefail
TEST_USER=${ORVEX_TEST_USER:-orvextest}
if [ "$(id -u)" -ne 0 ]; then
  exit 0   # without root, tests that need the user skip themselves
fi
# (tests that run side by side may make their users at the same time: useradd then finds the user
# database locked by the other and is tried again)
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  id "$TEST_USER" >/dev/null 2>&1 && break
  useradd --create-home --home-dir "/tmp/$TEST_USER-home" --shell /bin/bash "$TEST_USER" && break
  [ "$attempt" = 10 ] && exit 1
  sleep 0.5
done
home=$(getent passwd "$TEST_USER" | cut -d: -f6)
mkdir -p "$home"
chown "$TEST_USER:" "$home"
chmod 0700 "$home"
