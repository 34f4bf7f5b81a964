#!/usr/bin/env bash
# A page's large CMS beside another site: while one site keeps "/pkcs7/parse" of a 1.5 MiB SignedData
# of half signers, half small certificates going (one request after the other), the bank's session
# opens are answered each within a generous bound, and every signer of the large CMS is answered with
# its own certificate. Reading such a CMS once took time that grew with signers times certificates
# (about a minute for 1 MiB), and every other site waited behind it.
# Usage: large_cms_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
harness_panel=no
. "$src/tests/e2e/harness.sh"

millis() { date +%s%3N; }
site=cms.example
session=$(body "$(call -H "Origin: https://$site" -d '{"params":{}}' "$url/v1/session/open")" |
  sed -n 's/^{"result":"\([0-9a-fA-F]\{32\}\)".*/\1/p')
[ -n "$session" ]; check "the page's session opens" $?
# SignedData { version, digestAlgorithms, id-data content, [0] certificates, SignerInfos }: each signer
# names its own small certificate by issuer and serial, the certificates stand in reverse order
signers=$(python3 - "$stage/request.json" "$session" <<'PY'
import sys
def tlv(tag, content):
    n = len(content)
    if n < 0x80: length = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big"); length = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + length + content
seq = lambda *items: tlv(0x30, b"".join(items))
def oid(text):
    parts = [int(p) for p in text.split(".")]; out = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]; p >>= 7
        while p: chunk.insert(0, 0x80 | (p & 0x7F)); p >>= 7
        out += bytes(chunk)
    return tlv(0x06, out)
integer = lambda v: tlv(0x02, v.to_bytes((v.bit_length() + 8) // 8, "big"))
name = lambda cn: seq(tlv(0x31, seq(oid("2.5.4.3"), tlv(0x0C, cn.encode()))))
sign_alg = seq(oid("1.2.643.7.1.1.3.2"))
digest_alg = seq(oid("1.2.643.7.1.1.2.2"), tlv(0x05, b""))
key_alg = seq(oid("1.2.643.7.1.1.1.1"), tlv(0x05, b""))
def certificate(issuer, serial, subject):
    validity = seq(tlv(0x17, b"250101000000Z"), tlv(0x17, b"350101000000Z"))
    spki = seq(seq(oid("1.2.643.7.1.1.1.1"), seq(oid("1.2.643.2.2.35.1"))), tlv(0x03, b"\0" + tlv(0x04, bytes(64))))
    tbs = seq(tlv(0xA0, integer(2)), integer(serial), sign_alg, name(issuer), validity, name(subject), spki)
    return seq(tbs, sign_alg, tlv(0x03, b"\0" + bytes([0x5A]) * 64))
def signer(issuer, serial, mark):
    digest = mark.to_bytes(4, "big") + bytes([0xD1]) * 28
    attributes = tlv(0xA0, seq(oid("1.2.840.113549.1.9.4"), tlv(0x31, tlv(0x04, digest))))
    return seq(integer(1), seq(name(issuer), integer(serial)), digest_alg, attributes, key_alg, tlv(0x04, bytes([0x33]) * 64))
certs, infos, size, i = [], [], 0, 0
while size < 1536 * 1024:
    issuer = "Issuer %d" % (i % 7)
    certs.append(certificate(issuer, 0x10000 + i, "Signer %d" % i))
    infos.append(signer(issuer, 0x10000 + i, i))
    size += len(certs[-1]) + len(infos[-1]); i += 1
content = seq(oid("1.2.840.113549.1.7.1"), tlv(0xA0, tlv(0x04, b"x")))
signed = seq(integer(1), tlv(0x31, digest_alg), content, tlv(0xA0, b"".join(reversed(certs))), tlv(0x31, b"".join(sorted(infos))))
cms = seq(oid("1.2.840.113549.1.7.2"), tlv(0xA0, signed))
with open(sys.argv[1], "w") as out:
    out.write('{"sessionId":"%s","params":{"cmsSign":"%s"}}' % (sys.argv[2], cms.hex()))
print(i)
PY
)
chmod a+r "$stage/request.json"

# the page reads its large CMS again and again until the bank is done; each answer is checked
touch "$stage/going"
( while [ -e "$stage/going" ]; do
    out=$(curl_as "$user" --max-time 300 -H "Origin: https://$site" -H 'Expect:' \
      --data-binary @"$stage/request.json" "$url/v1/pkcs7/parse")
    if [[ $(status "$out") == 200 ]]; then
      body "$out" | python3 -c '
import json, sys
answer = json.load(sys.stdin)["result"]
signers = answer["signerInfos"]
ok = len(signers) == int(sys.argv[1]) and all("x509" in s for s in signers)
sys.exit(0 if ok else 1)' "$signers" && echo x >>"$stage/answered" || echo x >>"$stage/wrong"
    else
      echo x >>"$stage/wrong"
    fi
  done ) &
harness_pids+=($!)
reader=$!

waits=() opened=0 asked=0
sleep 1
for _ in $(seq 10); do
  started=$(millis)
  out=$(call --max-time 120 -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/session/open")
  waits+=($(( $(millis) - started )))
  asked=$((asked + 1))
  [[ $(status "$out") == 200 && $(body "$out") =~ \"result\":\"[0-9a-fA-F]{32}\" ]] && opened=$((opened + 1))
  sleep 0.3
done
# at least one large CMS answered while the bank asked (and none wrong)
for _ in $(seq 600); do
  [ -s "$stage/answered" ] && break
  sleep 0.2
done
rm -f "$stage/going"
wait "$reader"
sorted=($(printf '%s\n' "${waits[@]}" | sort -n))
median=${sorted[$(( ${#sorted[@]} / 2 ))]} longest=${sorted[-1]}
answered=$(wc -l <"$stage/answered" 2>/dev/null || echo 0)
echo "the bank's session open beside a page's 1.5 MiB CMS of $signers signers: median ${median} ms, longest ${longest} ms; $answered large CMS answered"
(( opened == asked )); check "the bank's sessions open ($opened of $asked)" $?
# one reading of the large CMS takes well under a second on a quiet machine; it took minutes before
(( longest < 10000 )); check "... each within 10 s (longest ${longest} ms, median ${median} ms)" $?
[ -s "$stage/answered" ]; check "the large CMS is answered with every signer's certificate ($answered times)" $?
[ ! -e "$stage/wrong" ]; check "no large CMS was answered wrong or refused" $?

[ $fail = 0 ] && echo "large CMS test passed" || { echo "--- error.log"; tail -n 30 "$dest/logs/error.log"; }
exit $fail
