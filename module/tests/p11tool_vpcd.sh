#!/usr/bin/env bash
# GnuTLS's p11tool lists the simulated token's objects as pkcs11-tool lists them (GnuTLS passes over
# an object whose CKA_ID it cannot read): the domain parameters, the key pairs with their ids or an
# empty one, and a certificate with the id of its key pair, through the real pcscd and the vpcd
# driver.
# usage: p11tool_vpcd.sh MODULE BRIDGE RUNNER
set -euo pipefail
pin=12345678 puk=87654321

if [ "$1" = "--inner" ]; then
  module=$2
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  export HOME=$home # neither tool may read or write the home of the user who runs the test
  tool() { timeout 60 pkcs11-tool --module "$module" --slot 1 "$@"; }
  gnutls() { GNUTLS_PIN=$pin timeout 60 p11tool --provider "$module" "$@"; }
  fail() { echo "FAIL $1"; shift; printf '%s\n' "$@"; exit 1; }

  # A key pair made with an id and a label, and a certificate of that id, beside the token's two key
  # pairs that carry no key-info record (no id).
  tool --login --pin "$pin" --keypairgen --key-type GOSTR3410-2012-256:B --private --id 0107 --label paired >/dev/null ||
    fail "key pair generation"
  # Token objects of this module are private: GnuTLS writes the certificate so marked (pkcs11-tool
  # would make it public).
  cert=$home/cert.pem
  openssl req -x509 -newkey rsa:1024 -nodes -keyout "$home/k.pem" -subj "/CN=listed" -days 2 -out "$cert" \
    2>/dev/null || fail "test certificate"
  out=$(gnutls --login --write --load-certificate "$cert" --mark-private --id 0107 --label paired \
    "pkcs11:token=Test%20token" 2>&1) || fail "certificate written" "$out"

  listed=$(tool --login --pin "$pin" -O 2>&1) || fail "pkcs11-tool -O" "$listed"
  ours=$(grep -cE '^(Certificate Object|Private Key Object|Public Key Object|Data object|Secret Key Object|Object [0-9]+, type)' \
    <<<"$listed" || true)
  ours_public=$(grep -c '^Public Key Object' <<<"$listed" || true)
  theirs_out=$(gnutls --login --list-all "pkcs11:token=Test%20token" 2>&1) || fail "p11tool --list-all" "$theirs_out"
  theirs=$(grep -c '^Object ' <<<"$theirs_out" || true)
  [ "$ours" -eq 28 ] && [ "$ours_public" -eq 3 ] ||
    fail "pkcs11-tool lists $ours objects, $ours_public public keys" "$listed"
  # GnuTLS reads no GOST public key (its PKCS#11 layer knows RSA, DSA and EC public keys only) and
  # passes over those three; it lists every other object.
  [ "$theirs" -eq $((ours - ours_public)) ] ||
    fail "p11tool lists $theirs objects, pkcs11-tool $ours of which $ours_public GOST public keys" "$theirs_out" "$listed"
  echo "ok   p11tool lists the $theirs objects pkcs11-tool lists besides the GOST public keys"

  # The key pair and its certificate carry one id; p11tool's URLs name it.
  for type in private cert; do
    grep -E "URL: pkcs11:.*;id=%01%07;object=paired;type=$type\$" <<<"$theirs_out" >/dev/null ||
      fail "the $type object of id 0107 is missing" "$theirs_out"
  done
  echo "ok   private key and certificate listed with their common id"

  # The key pairs without a record are listed too, with an empty id: three private keys in all.
  [ "$(grep -c 'type=private$' <<<"$theirs_out")" -eq 3 ] || fail "not every private key listed" "$theirs_out"
  [ "$(grep -c 'Flags: CKA_PRIVATE; CKA_NEVER_EXTRACTABLE; CKA_SENSITIVE;' <<<"$theirs_out")" -eq 3 ] ||
    fail "private keys not shown sensitive and never extractable" "$theirs_out"
  echo "ok   private keys listed, sensitive and never extractable"

  # GnuTLS pairs the certificate with its private key by the id: the key is found by the
  # certificate's URL with the type exchanged.
  privs=$(gnutls --login --list-privkeys "pkcs11:token=Test%20token;id=%01%07" 2>&1) ||
    fail "p11tool --list-privkeys" "$privs"
  [ "$(grep -c '^Object ' <<<"$privs")" -eq 1 ] || fail "no one private key of the certificate's id" "$privs"
  echo "ok   p11tool finds the certificate's private key by its id"
  exit 0
fi

module=$1 bridge=$2 runner=$3
. "$(dirname "$runner")/pin_reference.sh"
command -v p11tool >/dev/null || { echo "p11tool is missing (gnutls-bin, scripts/install-deps.sh)" >&2; exit 1; }
export CARDSIM_KEY_SLOTS=0,3
run_on_token "$runner" "$bridge" "$0" "$module"
