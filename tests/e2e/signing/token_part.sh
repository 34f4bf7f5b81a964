# Sourced by signing_test.sh for its token part, with the simulated token behind the private pcscd:
# a GOST R 34.10-2012 (256-bit) key pair made on the token through the system's own PKCS#11 module,
# its certificate from the test authority written beside it, and the bank page signing with it while
# xdotool answers every PIN dialog on the test user's display.
# Before sourcing: module (the built PKCS#11 module), spki_tool (writes a token key's public key
# info), token_pin, pki, ca_key, session (the desktop session's variables), check_signatures.
token_tool() { timeout 60 pkcs11-tool --module "$module" --slot 1 "$@"; }
token_tool --login --pin "$token_pin" --keypairgen --key-type GOSTR3410-2012-256:B --id 01 \
  --label orvex-e2e-signing >/dev/null 2>&1
check "the token makes a key pair" $?
timeout 60 "$spki_tool" "$module" 1 "$token_pin" 01 "$stage/token-key.der" >/dev/null 2>&1
openssl pkey -engine gost -pubin -inform DER -in "$stage/token-key.der" -out "$stage/token-key.pem" 2>/dev/null
check "the token key's public key" $?
# OpenSSL 3.0 certifies a given public key only through a request: one of a throwaway key, whose
# public key the certificate replaces
gost_tool genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out "$stage/throwaway.key"
gost_tool req -new -key "$stage/throwaway.key" -md_gost12_256 -subj "/CN=Orvex e2e token signer" \
  -out "$stage/token.csr"
gost_tool x509 -req -in "$stage/token.csr" -force_pubkey "$stage/token-key.pem" -CA "$pki/ca.crt" \
  -CAkey "$ca_key" -CAcreateserial -days 2 -md_gost12_256 -extfile "$pki/signer.ext" -outform DER \
  -out "$stage/token.crt"
token_tool --login --pin "$token_pin" --write-object "$stage/token.crt" --type cert --id 01 \
  --label orvex-e2e-signing >/dev/null 2>&1
check "the key's certificate goes onto the token" $?

# Every PIN dialog that shows is answered with the token's PIN; each answer is counted.
pin_answers=$stage/pin-answers
: >"$pin_answers"
in_session() { as_user_clean "${session[@]}" "$@"; }
(
  while :; do
    window=$(in_session xdotool search --onlyvisible --classname ORVEXDialogHost 2>/dev/null | tail -n 1)
    if [ -n "$window" ]; then
      in_session xdotool windowactivate --sync "$window"
      in_session xdotool type --delay 25 -- "$token_pin"
      in_session xdotool key --delay 25 Return
      echo answered >>"$pin_answers"
      # the dialog closes before the request goes on; a window still shown is the same one
      for _ in $(seq 50); do
        [ -z "$(in_session xdotool search --onlyvisible --classname ORVEXDialogHost 2>/dev/null)" ] && break
        sleep 0.1
      done
    fi
    sleep 0.1
  done
) &
harness_pids+=($!)

dom=$(load_page "type=0")
check_signatures token "$dom" "$pki/ca.crt"
[ -s "$pin_answers" ]; check "the token's PIN was asked in a dialog and typed by xdotool" $?
