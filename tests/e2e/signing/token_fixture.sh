# Sourced once the simulated ZE_ZIZ O Dadozu token is behind the private pcscd (private_pcscd.sh) and
# the test user's desktop session and the container fixture are up.
# Before sourcing: module (the built PKCS#11 module), spki_tool (writes a token key's public key
# info), token_pin, pki, ca_key, stage, session (the desktop session's variables), check, harness_pids.
token_tool() { timeout 60 pkcs11-tool --module "$module" --slot 1 "$@"; }

# A GOST R 34.10-2012 (256-bit) key pair with id 01 made on the token through the system's own module,
# and its certificate from the test authority written beside it.
token_key_with_certificate() {
  # A token whose PIN was never changed says so, and the system then tries the factory PIN instead of
  # asking; the user of this token has changed it (to the same value here), so its PIN is asked.
  token_tool --change-pin --pin "$token_pin" --new-pin "$token_pin" >"$stage/change-pin.out" 2>&1
  check "the token's PIN is changed by its user" $? "$(cat "$stage/change-pin.out")"
  token_tool --login --pin "$token_pin" --keypairgen --key-type GOSTR3410-2012-256:B --private --id 01 \
    >"$stage/keypairgen.out" 2>&1
  check "the token makes a key pair" $? "$(cat "$stage/keypairgen.out")"
  timeout 60 "$spki_tool" "$module" 1 "$token_pin" 01 "$stage/token-key.der" >"$stage/spki.out" 2>&1
  openssl pkey -engine gost -pubin -inform DER -in "$stage/token-key.der" -out "$stage/token-key.pem" 2>/dev/null
  check "the token key's public key" $? "$(cat "$stage/spki.out")"
  # OpenSSL 3.0 certifies a given public key only through a request: one of a throwaway key, whose
  # public key the certificate replaces
  gost_tool genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out "$stage/throwaway.key"
  gost_tool req -new -key "$stage/throwaway.key" -md_gost12_256 -subj "/CN=Orvex e2e token signer" \
    -out "$stage/token.csr"
  gost_tool x509 -req -in "$stage/token.csr" -force_pubkey "$stage/token-key.pem" -CA "$pki/ca.crt" \
    -CAkey "$ca_key" -CAcreateserial -days 2 -md_gost12_256 -extfile "$pki/signer.ext" -outform DER \
    -out "$stage/token.crt"
  # pkcs11-tool writes certificates as public objects, which the module refuses on a token (Debian's
  # python3 holds PyKCS11)
  /usr/bin/python3 - "$module" "$token_pin" "$stage/token.crt" >"$stage/write-cert.out" 2>&1 <<'PY'
import sys
import PyKCS11
from PyKCS11.LowLevel import (CKA_CERTIFICATE_TYPE, CKA_CLASS, CKA_ID, CKA_LABEL, CKA_PRIVATE, CKA_TOKEN,
                              CKA_VALUE, CKC_X_509, CKF_RW_SESSION, CKF_SERIAL_SESSION, CKO_CERTIFICATE)
library = PyKCS11.PyKCS11Lib()
library.load(sys.argv[1])
library.getSlotList(tokenPresent=True)  # the module learns its readers here
session = library.openSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION)
session.login(sys.argv[2])
with open(sys.argv[3], "rb") as certificate:
    session.createObject([(CKA_CLASS, CKO_CERTIFICATE), (CKA_CERTIFICATE_TYPE, CKC_X_509), (CKA_TOKEN, True),
                          (CKA_PRIVATE, True), (CKA_ID, (1,)), (CKA_LABEL, "orvex-e2e-signing"),
                          (CKA_VALUE, tuple(certificate.read()))])
session.logout()
PY
  check "the key's certificate goes onto the token" $? "$(cat "$stage/write-cert.out")"
}

# Every PIN dialog that shows on the test user's display is answered with the token's PIN; each answer
# is a line of pin_answers.
. "$src/tests/e2e/signing/answer_windows.sh"
type_token_pin() {
  in_session xdotool type --delay 25 -- "$token_pin"
  in_session xdotool key --delay 25 Return
  echo answered >>"$pin_answers"
}
answer_pin_dialogs() {
  pin_answers=$stage/pin-answers
  : >"$pin_answers"
  answer_windows ORVEXDialogHost type_token_pin
}
