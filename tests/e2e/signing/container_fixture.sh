# Sourced after tests/e2e/harness.sh: a GOST R 34.10-2012 (256-bit) key made by OpenSSL, certified by
# a test authority of its own (test_authority.sh), in a password container of the CSP stand-in for the
# test user, whose password program answers at once; with container_asks=window the user's
# configuration names no password program and the stand-in asks in its own window, as installed beside
# its libraries. The core library of the installation must look for the CSP in CSP_DIR.
# Before sourcing: csp_dir (that folder), stand_in (the built CSP libraries), admin_tool (the built
# orvex-csp-admin), optionally container_asks.
# After: pki (folder with ca.crt, signer.crt, signer.key, readable by the test user), ca_key (the
# authority's key, root's alone), container_cleanup (run it from the EXIT trap).
. "$src/tests/e2e/signing/test_authority.sh"
gost_tool genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out "$pki/signer.key"
gost_tool req -new -key "$pki/signer.key" -md_gost12_256 -subj "/CN=Orvex e2e signer" -out "$pki/signer.csr"
gost_tool x509 -req -in "$pki/signer.csr" -CA "$pki/ca.crt" -CAkey "$ca_key" -CAcreateserial -days 2 \
  -md_gost12_256 -extfile "$pki/signer.ext" -out "$pki/signer.crt"
[ -s "$pki/signer.crt" ] || { echo "FAIL the test authority did not issue the signer's certificate"; exit 1; }
chmod -R a+rX "$pki"

# The CSP stand-in where the test's core library looks for it.
rm -rf "$csp_dir"
mkdir -p "$csp_dir"
for name in libcapi10.so libcapi20.so librdrsup.so; do cp "$stand_in/$name" "$csp_dir/"; done
chmod -R a+rX "$csp_dir"
csp_libexec=$(dirname "$csp_dir")/libexec
if [ "${container_asks:-program}" = window ]; then
  mkdir -p "$csp_libexec"
  install -m 755 "$stand_in/../libexec/orvex-csp-askpass" "$csp_libexec/"
fi

# The test user's CSP folder, kept aside when it exists and put back afterwards.
csp_home="$home/.orvex-csp"
csp_saved=
if [ -e "$csp_home" ]; then csp_saved=$stage/orvex-csp.saved; mv "$csp_home" "$csp_saved"; fi
container_password=$(openssl rand -hex 16)
container_name=orvex-e2e-signing
askpass="$home/.orvex-e2e-askpass"
container_cleanup() {
  rm -rf "$csp_home" "$csp_dir" "$askpass"
  [ "${container_asks:-program}" != window ] || rm -rf "$csp_libexec"
  [ -z "$csp_saved" ] || mv "$csp_saved" "$csp_home"
}
as_user install -d -m 700 "$csp_home"
if [ "${container_asks:-program}" != window ]; then
  # the program answers the container's password at once; the display is never opened
  as_user sh -c 'umask 077; printf "#!/bin/sh\nprintf %%s %s\n" "$2" >"$1"; chmod 700 "$1"' _ "$askpass" "$container_password"
  as_user sh -c 'umask 077; printf "askpass %s\nenv DISPLAY=:99\n" "$2" >"$1/csp.conf"' _ "$csp_home" "$askpass"
fi
printf '%s\n' "$container_password" | as_user "$admin_tool" import "$container_name" "$pki/signer.key" \
  || { echo "FAIL the key did not go into the container"; exit 1; }
as_user "$admin_tool" install-cert "$container_name" "$pki/signer.crt" \
  || { echo "FAIL the certificate did not go into the container"; exit 1; }
