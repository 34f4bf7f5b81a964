#!/usr/bin/env bash
# Writes the certificate and requests that the JSON encoding tests read, made by OpenSSL with the GOST
# engine, CMS signed data by that certificate, and OpenSSL's own view of them: key.pub.der
# (SubjectPublicKeyInfo), cert.times (the two validity times as asn1parse prints them), content.digest.
set -euo pipefail
out=${1:?usage: make-fixtures.sh OUTDIR GOST-OPENSSL-CONF}
gostconf=${2:?usage: make-fixtures.sh OUTDIR GOST-OPENSSL-CONF}
mkdir -p "$out"
cd "$out"
printf '[req]\ndistinguished_name=dn\n[dn]\n' > plain.cnf
openssl genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out key.pem 2>/dev/null
openssl pkey -engine gost -in key.pem -pubout -outform DER -out key.pub.der 2>/dev/null
openssl req -engine gost -config plain.cnf -new -x509 -utf8 -key key.pem -md_gost12_256 \
    -subj "/C=RU/O=Банк/CN=Тест API" -set_serial 0x0102A0 -days 30 -outform DER -out cert.der 2>/dev/null
openssl asn1parse -inform DER -in cert.der | grep -E 'UTCTIME|GENERALIZEDTIME' | head -2 | sed 's/.*://' > cert.times
openssl req -engine gost -config plain.cnf -new -utf8 -key key.pem -md_gost12_256 \
    -subj "/C=RU/L=Москва/O=Банк/OU=ИТ/CN=Запрос API/emailAddress=api@bank.example" \
    -addext "keyUsage=critical,digitalSignature,keyEncipherment" \
    -addext "extendedKeyUsage=clientAuth,emailProtection" \
    -addext "basicConstraints=critical,CA:FALSE" -outform DER -out req.der 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:3 -out rsa.pem 2>/dev/null
openssl req -config plain.cnf -new -key rsa.pem -sha256 -subj "/CN=RSA API" -outform DER -out req-rsa.der 2>/dev/null
openssl rsa -in rsa.pem -noout -modulus 2>/dev/null | sed 's/Modulus=//' > rsa.modulus
# CMS signed data over a short text by the GOST certificate: attached, detached, and without certificate.
printf 'signed text' > content.txt
openssl cms -engine gost -sign -binary -nodetach -in content.txt -signer cert.der -inkey key.pem -md md_gost12_256 \
    -outform DER -out cms-attached.der 2>/dev/null
openssl cms -engine gost -sign -binary -in content.txt -signer cert.der -inkey key.pem -md md_gost12_256 \
    -outform DER -out cms-detached.der 2>/dev/null
openssl cms -engine gost -sign -binary -nocerts -in content.txt -signer cert.der -inkey key.pem -md md_gost12_256 \
    -outform DER -out cms-nocerts.der 2>/dev/null
OPENSSL_CONF="$gostconf" openssl dgst -md_gost12_256 -r content.txt | cut -d' ' -f1 > content.digest
