# Sourced by the scripts that start simulated tokens under run-with-vpcd.sh.
# pin_reference TEXT: the reference value a simulated token holds for a PIN text, in hexadecimal: the
# last eight bytes of the text's Streebog-256 digest, last byte first. The digest needs OpenSSL's GOST
# engine (OPENSSL_CONF naming a configuration that loads it).
pin_reference() {
  printf '%s' "$1" | openssl dgst -streebog256 -binary | tail -c 8 | od -An -v -tx1 | tr -s ' \n' '\n' |
    grep -v '^$' | tac | tr -d '\n'
}
# run_on_token RUNNER BRIDGE SCRIPT ARGS...: runs SCRIPT --inner ARGS under run-with-vpcd.sh with a
# simulated token whose PIN and PUK references are those of $pin and $puk.
run_on_token() {
  local runner=$1 bridge=$2 script=$3 pin_ref puk_ref
  shift 3
  pin_ref=$(pin_reference "$pin")
  puk_ref=$(pin_reference "$puk")
  [ ${#pin_ref} -eq 16 ] || { echo "openssl dgst -streebog256 failed" >&2; exit 1; }
  exec "$runner" "$bridge" "$pin_ref" "$puk_ref" "$script" --inner "$@"
}
