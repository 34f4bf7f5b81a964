#!/usr/bin/env bash
# Runs the libFuzzer target of the CMS and XML-signature readers (pki/cms/fuzz) on XML seeds: the signed
# documents of the XML-signature tests, with a dictionary of the markup the reader meets. Built with clang-14
# (AddressSanitizer and UndefinedBehaviorSanitizer on).
# Usage: scripts/fuzz-xml.sh [seconds, default 60]. Exits non-zero on a crash, leak or sanitizer report.
# FUZZ_BUILD_DIR names the build folder, FUZZ_JOBS the build's parallel jobs (default 2).
set -euo pipefail

. "$(dirname "$0")/fuzz-build.sh" xml pki_cms_fuzzer "${1:-60}"
cp "$root"/pki/xmldsig/tests/fixtures/*.xml "$seeds/"
dict=$build/xml.dict
cat >"$dict" <<'DICT'
"<ds:Signature"
"</ds:Signature>"
"<ds:SignedInfo>"
"<ds:Reference URI=\"#"
"<ds:Object Id=\""
"<ds:SignatureValue>"
"<ds:DigestValue>"
" Id=\""
" xml:id=\""
" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\""
" xmlns:p=\""
"<![CDATA["
"]]>"
"<!--"
"-->"
"<?pi "
"?>"
"<!DOCTYPE d [<!ENTITY e \"x\">]>"
"&e;"
"&#x41;"
"&lt;"
"/>"
"</"
DICT

"$build/pki/cms/pki_cms_fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -dict="$dict" -print_final_stats=1 -artifact_prefix="$build/" "$corpus" "$seeds"
