# Sourced by the update tests after the harness: the control panel and the build they need.
# The installed panel is the scripted test program, which ends at once without a script; a stand-in that
# stays until it is told to quit ("--quit" ends the others), as a panel in a session does, shows whether the
# update starts it again. Overwritten in place, so the file keeps its owner and mode.
cat >"$app/Contents/MacOS/QSHControlPanel" <<'PANEL'
#!/bin/sh
if [ "$1" = --quit ]; then trap '' TERM; pkill -TERM -u "$(id -u)" -x QSHControlPanel; exit 0; fi
trap 'exit 0' TERM
while :; do sleep 0.2; done
PANEL
if ! grep -q '^ORVEX_TEST_CODESIGN_CERT:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "FAIL the update checks need a build with -DORVEX_TEST_CODESIGN_CERT=ON (./test.sh builds so)"; exit 1
fi
