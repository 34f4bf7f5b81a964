#!/usr/bin/env bash
# Every user's local server has a certificate for the same name, and a user who installs can keep his
# authority's key: the README gives trust per user only. Its certificate section names no way into
# the machine-wide trust stores, names the user's own stores, and says when machine-wide trust would
# be safe (one user on the machine).
# Usage: readme_trust_test.sh README
set -uo pipefail
readme=$1
fail=0
check() { if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1 ${3:-}"; fail=1; fi; }

section=$(awk '/^## Trusting the local server/ {inside = 1; print; next} inside && /^## / {exit} inside' "$readme")
[ -n "$section" ]; check "the README has its certificate section" $?

# machine-wide stores and the tools that fill them, anywhere in the README
system_wide=$(grep -n -i -E 'update-ca-certificates|/usr/(local/)?share/ca-certificates|/etc/ssl|/etc/pki|trust anchor|p11-kit trust|/etc/ca-certificates|sql:/etc' "$readme")
[ -z "$system_wide" ]; check "no machine-wide trust store is named" $? "$system_wide"
# a certutil that writes a store outside the user's home
foreign_nss=$(grep -n 'certutil' "$readme" | grep -v -F 'sql:$HOME/.pki/nssdb')
[ -z "$foreign_nss" ]; check "certutil writes only the user's own NSS store" $? "$foreign_nss"
grep -q -F 'certutil -d sql:$HOME/.pki/nssdb' <<<"$section"; check "the user's own NSS store is named" $?
grep -q -i 'never machine-wide' <<<"$section"; check "trust stays with each user" $?
grep -q -i 'safe only on a machine that has one user' <<<"$section"; check "machine-wide trust: safe with one user only" $?
exit $fail
