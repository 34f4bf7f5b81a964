/*
 * Turns the administrator PIN set at build time from UTF-8 into wide text.
 */
#include "pkcs11/jacarta/CryptoTokenEP2.h"

#include "base/text/Encoding.h"

#ifndef ORVEX_JACARTA_ADMIN_PIN
#error "ORVEX_JACARTA_ADMIN_PIN is the installation's JaCarta administrator PIN (empty for none)"
#endif

std::wstring jacartaAdminPin()
{
    return encoding::utf8_to_utf16(ORVEX_JACARTA_ADMIN_PIN);
}
