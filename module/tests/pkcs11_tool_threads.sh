#!/usr/bin/env bash
# pkcs11-tool's thread test: several threads initialise the module at once, then ask for its
# information and slot list. Exactly one initialisation builds the module; the others must find it
# initialised and go on working, and no thread may end with an error. (A run may take 30 s: the tool
# waits that long when its main thread is done before the others.)
# usage: pkcs11_tool_threads.sh MODULE
set -euo pipefail
module=$1
for run in 1 2 3; do
  # Its exit status tells only that no slot holds a token: the threads' report is what counts.
  out=$(timeout 90 pkcs11-tool --module "$module" --test-threads INGISLGI --test-threads INGISLGI \
    --test-threads INGISL --test-threads INGISL 2>&1 || true)
  if ! grep -q "all threads have ended with CKR_OK" <<<"$out" || [ "$(grep -c "returning rv = 0" <<<"$out")" -ne 4 ] ||
     [ "$(grep -cE "C_Initialize(\(NULL\) rv:| returned )CKR_OK" <<<"$out")" -ne 1 ]; then
    echo "FAIL run $run"
    echo "$out"
    exit 1
  fi
done
echo "ok   concurrent initialisation, 3 runs"
