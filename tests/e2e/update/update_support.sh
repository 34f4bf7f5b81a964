# Sourced by the update tests after the harness (with $fixtures set): the control panel and the build
# they need, and the signing of an update archive with the test code-signing key.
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
sign() {  # sign ARCHIVE -> the update request's body file
  openssl cms -sign -binary -outform DER -md sha256 -signer "$fixtures/codesign-test.pem" \
    -inkey "$fixtures/codesign-test.key" -in "$1" -out "$1.sig"
  printf '{"params":{"format":"base64","archive":"%s","sign":"%s"}}' "$(base64 -w0 "$1")" \
    "$(base64 -w0 "$1.sig")" >"$1.json"
  chmod a+r "$1.json"
  echo "$1.json"
}
