#!/usr/bin/env bash
# Writes the keys, certificates and CMS messages that OpenSSL (with the GOST engine) makes for the CMS
# tests into the given folder. Used by the cross-check tests and as the seed corpus of the CMS fuzz target.
#   signer.key/.pem/.der   GOST R 34.10-2012 256-bit key (paramset A) and its self-signed certificate
#   cosigner.key/.pem/.der a second 256-bit key (paramset B) and certificate
#   twin-a.der, twin-b.der two certificates of different issuers with the same serial number
#   data.bin               the signed and encrypted content
#   signed-attached.der, signed-detached.der, signed-cades.der   openssl cms -sign
#   enveloped.der          openssl cms -encrypt -gost89 for the signer certificate
set -euo pipefail

out=${1:?usage: make-cms-fixtures.sh OUTDIR}
mkdir -p "$out"
cd "$out"

key() { openssl genpkey -engine gost -algorithm gost2012_256 -pkeyopt "paramset:$2" -out "$1.key" 2>/dev/null; }
cert() { # name key subject [serial]
    local serial=()
    [ $# -ge 4 ] && serial=(-set_serial "$4")
    openssl req -engine gost -x509 -new -key "$2.key" -subj "$3" -days 30 "${serial[@]}" -out "$1.pem" 2>/dev/null
    openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}
sign() { # output [options...]
    local output=$1
    shift
    openssl cms -sign -engine gost -binary -in data.bin -signer signer.pem -inkey signer.key -outform DER \
        -out "$output" "$@" 2>/dev/null
}

key signer A
key cosigner B
cert signer signer "/CN=CMS signer/O=Test bank"
cert cosigner cosigner "/CN=CMS co-signer/O=Test bank"
cert twin-a signer "/CN=Twin A" 0x1234
cert twin-b signer "/CN=Twin B" 0x1234
printf 'Payment order 42: 1000.00 RUB to account 40702810000000000001\n' > data.bin

sign signed-attached.der -nodetach
sign signed-detached.der
sign signed-cades.der -cades
openssl cms -encrypt -engine gost -gost89 -binary -in data.bin -outform DER -out enveloped.der signer.pem 2>/dev/null
cat signer.pem cosigner.pem > trusted.pem
