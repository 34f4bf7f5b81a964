#!/usr/bin/env bash
# Writes certificates and certificate requests made by OpenSSL (with the GOST engine) as DER files
# into the given folder: <name>.der, the name telling the kind (cert-/req-) and the key.
# The RSA and two GOST keys are kept in keys/ for signing what the tests build.
# Used by the cross-check tests and as the seed corpus of the parser fuzz targets.
set -euo pipefail

out=${1:?usage: make-openssl-fixtures.sh OUTDIR}
mkdir -p "$out/keys"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '[req]\ndistinguished_name=dn\n[dn]\n' > plain.cnf

key() { # name algorithm [pkeyopt...]
    local name=$1 alg=$2
    shift 2
    local opts=()
    for o in "$@"; do opts+=(-pkeyopt "$o"); done
    openssl genpkey -engine gost -algorithm "$alg" "${opts[@]}" -out "$name.key" 2>/dev/null
}

selfsigned() { # name key digest subject [req options...]
    local name=$1 k=$2 md=$3 subj=$4
    shift 4
    openssl req -engine gost -new -x509 -utf8 -key "$k.key" "-$md" -subj "$subj" -days 30 \
        -outform DER -out "$out/cert-$name.der" "$@" 2>/dev/null
}

v1cert() { # name key digest subject: a certificate without version and extensions
    local name=$1 k=$2 md=$3 subj=$4
    openssl req -engine gost -config plain.cnf -new -utf8 -key "$k.key" "-$md" -subj "$subj" -out "$name.csr" 2>/dev/null
    openssl x509 -engine gost -req -in "$name.csr" -signkey "$k.key" "-$md" -days 2 -set_serial 0x80A1 \
        -outform DER -out "$out/cert-$name.der" 2>/dev/null
}

request() { # name key digest subject [req options...]
    local name=$1 k=$2 md=$3 subj=$4
    shift 4
    openssl req -engine gost -new -utf8 -key "$k.key" "-$md" -subj "$subj" -outform DER \
        -out "$out/req-$name.der" "$@" 2>/dev/null
}

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:3 -out rsa3.key 2>/dev/null
key g01a gost2001 paramset:A
key g01xa gost2001 paramset:XA
key g256a gost2012_256 paramset:A
key g256tca gost2012_256 paramset:TCA
key g256xb gost2012_256 paramset:XB
key g512a gost2012_512 paramset:A
key g512b gost2012_512 paramset:B
key g512c gost2012_512 paramset:C
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key 2>/dev/null

selfsigned rsa-v3 rsa sha256 "/C=RU/ST=Moscow/L=Moscow/O=Bank/OU=IT/CN=RSA certificate"
v1cert rsa-v1 rsa3 sha512 "/CN=RSA v1/O=Bank"
selfsigned gost2001-v3 g01a md_gost94 "/C=RU/CN=Тест 2001/O=Банк"
v1cert gost2001-v1 g01xa md_gost94 "/CN=GOST 2001 v1"
selfsigned gost2012-256-v3 g256a md_gost12_256 "/C=RU/CN=Тест 2012-256" -addext "keyUsage=critical,digitalSignature"
selfsigned gost2012-256tca-v3 g256tca md_gost12_256 "/O=First/CN=First name/CN=Second name"
v1cert gost2012-256xb-v1 g256xb md_gost12_256 "/CN=XB"
selfsigned gost2012-512-v3 g512a md_gost12_512 "/C=RU/CN=Тест 2012-512"
v1cert gost2012-512b-v1 g512b md_gost12_512 "/CN=GOST 512 B"
selfsigned gost2012-512c-plain g512c md_gost12_512 "/CN=GOST 512 C" -config plain.cnf
selfsigned p256 p256 sha256 "/CN=P-256"

request rsa-ext rsa sha256 "/C=RU/ST=Moscow/L=Moscow/O=Bank/OU=IT/CN=Request RSA/emailAddress=a@b.ru" \
    -addext "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,decipherOnly" \
    -addext "extendedKeyUsage=clientAuth,emailProtection" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -addext "certificatePolicies=1.2.3.4,1.2.3.5" \
    -addext "1.2.643.100.111=ASN1:UTF8String:Signing tool" \
    -addext "subjectAltName=DNS:example.ru"
request gost2012-256-names g256a md_gost12_256 \
    "/C=RU/ST=77 Москва/L=Москва/O=Банк/OU=Отдел/title=Директор/CN=Иванов Иван/emailAddress=ivan@bank.ru/serialNumber=12345/street=Тверская 1/SN=Иванов/GN=Иван/INN=007707083893/OGRN=1027700132195/SNILS=12345678901" \
    -addext "keyUsage=digitalSignature,keyAgreement" -addext "basicConstraints=CA:TRUE"
request gost2001-plain g01a md_gost94 "/CN=No extensions" -config plain.cnf
request gost2012-512-ku g512a md_gost12_512 "/CN=Key usage only/OGRNIP=304500116000157" \
    -addext "keyUsage=keyCertSign,cRLSign"
request p256 p256 sha256 "/CN=P-256 request"
cp rsa.key g256a.key g01a.key "$out/keys/"
