#!/usr/bin/env bash
# The module exports its extension functions by name and keeps the certificate helpers and the
# ASN.1 runtime inside. Usage: exported_symbols.sh LIBRARY
set -euo pipefail
symbols=$(nm -D --defined-only "$1" | awk '{print $3}')
for name in ZuvoviPKCS11_VerifyCertificate ZuvoviPKCS11_VerifyCertificateBegin ZuvoviPKCS11_VerifyCertificateStep \
    ZuvoviPKCS11_VerifyCertificateEnd ZuvoviPKCS11_CreateCSR C_GetFunctionList; do
  grep -qx "$name" <<<"$symbols" || { echo "missing export: $name"; exit 1; }
done
for name in cert_verify crl_check_cert creq_init_info egenerate_key_usage asn_DEF_Certificate ber_decode der_encode; do
  if grep -qx "$name" <<<"$symbols"; then echo "internal symbol exported: $name"; exit 1; fi
done
echo "exports as expected"
