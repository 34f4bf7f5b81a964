#!/usr/bin/env bash
# Writes a GOST R 34.10-2001 key (CryptoPro A) and its self-signed certificate made by OpenSSL with the
# GOST engine into the given folder: signer.key, signer.der.
set -euo pipefail
out=${1:?usage: make-xml-fixtures.sh OUTDIR}
mkdir -p "$out"
cd "$out"
openssl genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A -out signer.key 2>/dev/null
openssl req -engine gost -x509 -new -key signer.key -subj "/CN=XML signer/O=Test bank" -days 30 -outform DER \
    -out signer.der 2>/dev/null
