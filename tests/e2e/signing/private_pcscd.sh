# Sourced at the top of a script that needs the simulated ZE_ZIZ O Dadozu token: starts the script
# again inside run-with-vpcd.sh (the token's PIN as its reference value), then in a mount namespace of
# its own where /run/pcscd is that private pcscd's folder, so the server and the request process it
# starts find the simulated token at the usual socket. Returns once both are in place.
# Before sourcing: src, bridge (cardsim-vpcd), token_pin; the script's own arguments as "$@".
if [ -z "${PCSCLITE_CSOCK_NAME:-}" ]; then
  . "$src/testing/vpcd/pin_reference.sh"
  gost_conf=$src/module/crypto/cipher/tests/openssl-gost.cnf
  export CARDSIM_SLOTS=vuder-printable,blank  # the ZE_ZIZ O Dadozu personality detection knows
  exec "$src/testing/vpcd/run-with-vpcd.sh" "$bridge" "$(OPENSSL_CONF=$gost_conf pin_reference "$token_pin")" \
    "$(OPENSSL_CONF=$gost_conf pin_reference 87654321)" \
    "$0" "$@"
fi
if [ -z "${ORVEX_PRIVATE_PCSCD:-}" ]; then
  socket_dir=$(dirname "$PCSCLITE_CSOCK_NAME")
  chmod 755 "$socket_dir"
  exec unshare --mount --propagation private sh -c 'mount --bind "$1" /run/pcscd && shift && exec "$@"' _ \
    "$socket_dir" env ORVEX_PRIVATE_PCSCD=1 PCSCLITE_CSOCK_NAME=/run/pcscd/pcscd.comm "$0" "$@"
fi
