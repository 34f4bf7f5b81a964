# Sourced by the update tests after the harness (with $fixtures set): the control panel and the build
# they need, the signing of an update archive with the test code-signing key, and a good update.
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
# The good update: the shipped configuration and a marker file (share/update-marker.txt); its request's
# body file in $good.
mkdir -p "$stage/good-update/conf" "$stage/good-update/share"
cp "$src/vaviravozor/nginx/conf/nginx.conf" "$stage/good-update/conf/nginx.conf"
echo "installed by the update" >"$stage/good-update/share/update-marker.txt"
(cd "$stage/good-update" && zip -qr ../good-update.zip conf share)
good=$(sign "$stage/good-update.zip")
update() {  # the caller's view: the body and the HTTP status, then curl's own status
  call "${origin[@]}" -H 'Content-Type: application/json' --data-binary @"$1" "$url/v1/update"
  printf '\ncurl=%s\n' $?
}
# whether that view is an update done: 200, no error
succeeded() { [[ $1 == *curl=0* && $(sed -n 2p <<<"$1") == 200 && $1 == *'"result":null'* && $1 != *'"error"'* ]]; }
