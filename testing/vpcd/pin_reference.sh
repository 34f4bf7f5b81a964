# Sourced by the scripts that start simulated tokens under run-with-vpcd.sh.
# pin_reference TEXT: the reference value a simulated token holds for a PIN text, in hexadecimal: the
# last eight bytes of the text's Streebog-256 digest, last byte first. The digest needs OpenSSL's GOST
# engine (OPENSSL_CONF naming a configuration that loads it).
pin_reference() {
  printf '%s' "$1" | openssl dgst -streebog256 -binary | tail -c 8 | od -An -v -tx1 | tr -s ' \n' '\n' |
    grep -v '^$' | tac | tr -d '\n'
}
