# Sourced after tests/e2e/harness.sh: a test authority of its own with a GOST R 34.10-2012 (256-bit) key,
# whose certificates the signing tests' keys get.
# After: pki (folder with ca.crt and signer.ext, the extensions of a signer's certificate; readable by
# the test user), ca_key (the authority's key, root's alone), gost_tool (openssl with the GOST engine).
pki=$stage/pki
mkdir -p "$pki"
# -engine goes right after the sub-command, before its own options
gost_tool() { local sub=$1; shift; openssl "$sub" -engine gost "$@" 2>/dev/null; }
ca_key=$stage/ca.key
(umask 077; gost_tool genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out "$ca_key")
gost_tool req -x509 -new -key "$ca_key" -md_gost12_256 -days 2 -subj "/CN=Orvex e2e signing CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out "$pki/ca.crt"
[ -s "$pki/ca.crt" ] || { echo "FAIL the test authority's certificate was not made"; exit 1; }
printf '%s\n' 'keyUsage=critical,digitalSignature,nonRepudiation' 'extendedKeyUsage=emailProtection' >"$pki/signer.ext"
chmod -R a+rX "$pki"
