# Sourced by signing_test.sh for its token part, with the simulated token behind the private pcscd:
# the bank page signs with a key pair made on the token while xdotool answers every PIN dialog on the
# test user's display.
. "$src/tests/e2e/signing/token_fixture.sh"
token_key_with_certificate
answer_pin_dialogs
dom=$(load_page "type=0")
check_signatures token "$dom" "$pki/ca.crt"
[ -s "$pin_answers" ]; check "the token's PIN was asked in a dialog and typed by xdotool" $?
