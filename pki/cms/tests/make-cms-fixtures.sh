#!/usr/bin/env bash
# Writes the keys, certificates and CMS messages that OpenSSL (with the GOST engine) makes for the CMS
# tests into the given folder. Used by the cross-check tests and as the seed corpus of the CMS fuzz target.
#   signer.key/.pem/.der   GOST R 34.10-2012 256-bit key (paramset A) and its self-signed certificate
#   cosigner.key/.pem/.der a second 256-bit key (paramset B) and certificate
#   twin-a.der, twin-b.der two certificates of different issuers with the same serial number
#   data.bin               the signed and encrypted content
#   signed-attached.der, signed-detached.der, signed-cades.der   openssl cms -sign
#   enveloped.der          openssl cms -encrypt -gost89 for the signer certificate
#   tc26-256.*, tc26-512.* keys and certificates on the TC26 curves (256-bit set A, 512-bit set A),
#                          whose key parameters name the curve alone
#   enveloped-tc26-256.der, enveloped-tc26-512.der   openssl cms -encrypt -gost89 for those
#   trusted.pem            the signer, co-signer and RSA certificates, trusted by the verify checks
#   rsa.key/.pem/.der, signed-rsa-cades.der   an RSA signer and its CAdES signature with SHA-256, whose
#                          ESSCertIDv2 leaves the (default) hash algorithm out
set -euo pipefail

out=${1:?usage: make-cms-fixtures.sh OUTDIR}
mkdir -p "$out"
cd "$out"

key() { # name paramset [algorithm]
    openssl genpkey -engine gost -algorithm "${3:-gost2012_256}" -pkeyopt "paramset:$2" -out "$1.key" 2>/dev/null
}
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
encrypt() { # output recipient
    openssl cms -encrypt -engine gost -gost89 -binary -in data.bin -outform DER -out "$1" "$2.pem" 2>/dev/null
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
encrypt enveloped.der signer
key tc26-256 TCA
key tc26-512 A gost2012_512
cert tc26-256 tc26-256 "/CN=TC26 256 recipient/O=Test bank"
cert tc26-512 tc26-512 "/CN=TC26 512 recipient/O=Test bank"
encrypt enveloped-tc26-256.der tc26-256
encrypt enveloped-tc26-512.der tc26-512

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null
cert rsa rsa "/CN=RSA signer/O=Test bank"
openssl cms -sign -cades -md sha256 -binary -in data.bin -signer rsa.pem -inkey rsa.key -outform DER \
    -out signed-rsa-cades.der 2>/dev/null
cat signer.pem cosigner.pem rsa.pem > trusted.pem
