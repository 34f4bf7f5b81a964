# Sourced after tests/e2e/harness.sh: the key of container_fixture.sh (its cleanup set in the EXIT
# trap), sessions of two registrable domains on it, and what scripts/bench-page-data.py makes page data
# of, in a folder.
# Before sourcing: what container_fixture.sh needs (csp_dir, stand_in, admin_tool).
# After: evil and bank (the two sites' origins), evil_session, bank_session, site_command ORIGIN SESSION
# PATH PARAMS, and fixtures, the folder holding the key's certificate and its authority's (signer.der,
# ca.der), the authority's revocation list (ca.crl.der), a CMS the key signed (cms.der), messages
# enveloped for the key (envelopes), the certificate's id in the store (cert_id), the store's id
# (store_id) and the key's public key (public_key).
container_cleanup() { :; }
trap 'container_cleanup; harness_cleanup' EXIT
. "$src/tests/e2e/signing/container_fixture.sh"
evil=https://evil.example bank=https://bank.example
fixtures=$stage/fixtures

# a session of ORIGIN on the container's key; prints the session id
open_on_container() {  # open_on_container ORIGIN
  local origin=$1 session answer store alias
  session=$(body "$(call -H "Origin: $origin" -d '{"params":{"isPelmo":false}}' "$url/v1/session/open")" |
    jq -r '.result // empty')
  [ -n "$session" ] || { echo "page data: no session for $origin" >&2; return 1; }
  answer=$(site_command "$origin" "$session" /keystores/list '{"type":2}')
  store=$(jq -c '.result[0].id // empty' <<<"$answer" 2>/dev/null)
  [ -n "$store" ] || { echo "page data: no container: ${answer:0:200}" >&2; return 1; }
  site_command "$origin" "$session" /keystores/current/set "{\"type\":2,\"id\":$store}" >/dev/null
  jq -r . <<<"$store" >"$fixtures/store_id"
  answer=$(site_command "$origin" "$session" /keys/list '{}')
  alias=$(jq -c '.result[0].keyAlias // empty' <<<"$answer" 2>/dev/null)
  [ -n "$alias" ] || { echo "page data: no key: ${answer:0:200}" >&2; return 1; }
  site_command "$origin" "$session" /keys/current/set "{\"keyAlias\":$alias}" >/dev/null
  echo "$session"
}
site_command() {  # site_command ORIGIN SESSION PATH PARAMS: the answer's body
  body "$(call -H "Origin: $1" -H 'Content-Type: application/json' \
    -d "{\"params\":$4,\"sessionId\":\"$2\"}" "$url/v1$3")"
}
mkdir -p "$fixtures"
evil_session=$(open_on_container $evil) && bank_session=$(open_on_container $bank) || exit 1

# what the bodies are made of: the key's certificate, its authority, a CMS the key signed through the
# path (OpenSSL accepts it), the certificate's id in the store, the store's id and the key's public key
openssl x509 -in "$pki/signer.crt" -outform DER -out "$fixtures/signer.der"
openssl x509 -in "$pki/ca.crt" -outform DER -out "$fixtures/ca.der"
head -c 1024 /dev/urandom >"$fixtures/content"
answer=$(site_command $evil "$evil_session" /key/sign \
  "{\"dataForSign\":\"$(xxd -p "$fixtures/content" | tr -d '\n')\",\"attached\":true,\"signedAttributes\":{}}")
jq -r '.result // empty' <<<"$answer" | xxd -r -p >"$fixtures/cms.der"
openssl cms -verify -engine gost -binary -inform DER -in "$fixtures/cms.der" -CAfile "$pki/ca.crt" -purpose any \
  -out "$fixtures/cms.content" 2>/dev/null && cmp -s "$fixtures/cms.content" "$fixtures/content" ||
  { echo "page data: the key's signature does not verify: ${answer:0:200}"; exit 1; }
answer=$(site_command $evil "$evil_session" /certificates/list '{}')
jq -r '.result[0].certId // empty' <<<"$answer" >"$fixtures/cert_id"
[ -s "$fixtures/cert_id" ] || { echo "page data: no certificate id: ${answer:0:200}"; exit 1; }
answer=$(site_command $evil "$evil_session" /key/public/get '{}')
jq -r '.result | strings' <<<"$answer" >"$fixtures/public_key"
[ -s "$fixtures/public_key" ] || { echo "page data: no public key: ${answer:0:200}"; exit 1; }
# the authority's revocation list (it revokes nothing), and messages enveloped for the key's certificate
printf '%s\n' '[ca]' 'default_ca=authority' '[authority]' "database=$fixtures/index.txt" 'default_md=md_gost12_256' \
  'default_crl_days=2' >"$fixtures/ca.cnf"
: >"$fixtures/index.txt"
gost_tool ca -gencrl -config "$fixtures/ca.cnf" -keyfile "$ca_key" -cert "$pki/ca.crt" -out "$fixtures/ca.crl.pem"
openssl crl -in "$fixtures/ca.crl.pem" -outform DER -out "$fixtures/ca.crl.der" 2>/dev/null ||
  { echo "page data: no revocation list"; exit 1; }
answer=$(site_command $evil "$evil_session" /x509/encrypt "{\"x509List\":[\"$(basenc --base64url -w0 "$fixtures/signer.der")\"],\
\"dataForEncrypt\":[$(for _ in $(seq 16); do printf '"%s",' "$(head -c 1024 /dev/urandom | basenc --base64url -w0)"; done |
  sed 's/,$//')],\"cryptoType\":\"cryptopro\"}")
jq -r '.result[]? // empty' <<<"$answer" >"$fixtures/envelopes"
[ -s "$fixtures/envelopes" ] || { echo "page data: no enveloped messages: ${answer:0:200}"; exit 1; }
chmod -R a+rX "$fixtures"
