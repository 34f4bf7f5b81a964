/*
 * Walks the caller's stores in order and returns the first certificate that passes four tests in
 * turn: it carries key-provider information, it decodes, the message names it, and the container
 * found through that information holds its public key. The helpers turn a CspError from a bad
 * container name, a damaged certificate or a foreign key type into "no match", so one such entry
 * does not end the search. Errors from storeOf and loadStore are not caught and end the call.
 */
#include "platform/csp/capi20/RecipientKeys.h"

#include "base/text/Encoding.h"
#include "platform/csp/capi20/CertificateObjects.h"
#include "platform/csp/core/ContainerFiles.h"
#include "platform/csp/core/GostKeys.h"

#include <openssl/err.h>

#include <algorithm>

namespace csp
{

namespace
{

// The container that key-provider information names, in any of the three name forms.
std::optional<ContainerRecord> containerOf(const KeyProvInfo& info, const Settings& settings)
{
    const std::u16string& units = info.containerName;
    // The name ends at the first null unit, so a stored terminator does not become part of it;
    // without one the whole string is taken.
    const std::wstring wide(units.begin(), std::find(units.begin(), units.end(), u'\0'));
    try {
        return findContainer(parseContainerName(encoding::utf16_to_cp1251(wide), settings.readers));
    } catch (const CspError&) {
        return std::nullopt;
    }
}

// A store entry as OpenSSL holds it; null for one that no longer decodes.
X509Ptr storedCertificate(const StoredCertificate& entry)
{
    try {
        return decodeCertificate(entry.encoded);
    } catch (const CspError&) {
        return nullptr;
    }
}

bool holdsKeyOf(const ContainerRecord& container, X509* certificate)
{
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    // Clears what a failed key decode may leave in OpenSSL's error queue, so that a later failure
    // is not blamed on it.
    ERR_clear_error();
    if (key == nullptr || !container.hasKey())
        return false;
    try {
        const GostPublicKey wanted = gostPublicKeyOf(key);
        return wanted.algorithm == container.publicKey.algorithm && wanted.paramSet == container.publicKey.paramSet &&
               wanted.point == container.publicKey.point;
    } catch (const CspError&) {
        return false; // not a GOST key
    }
}

} // namespace

RecipientKey findRecipientKey(const EnvelopedMessage& message, const std::vector<HCERTSTORE>& stores,
                              const Settings& settings)
{
    // All handles are resolved before any store is read, so a bad handle in last place fails the
    // call even when the first store has a match.
    std::vector<std::string> names;
    for (HCERTSTORE store : stores)
        names.push_back(storeOf(store)->name);
    for (std::size_t s = 0; s < stores.size(); ++s) {
        std::vector<StoredCertificate> entries = loadStore(names[s]);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].keyProvInfo)
                continue;
            X509Ptr decoded = storedCertificate(entries[i]);
            if (!decoded || !message.namesRecipient(decoded.get()))
                continue;
            std::optional<ContainerRecord> container = containerOf(*entries[i].keyProvInfo, settings);
            // The index is the entry's position in the store as loaded here. The entry can be
            // moved from because the return ends both loops.
            if (container && holdsKeyOf(*container, decoded.get()))
                return {stores[s], names[s], i, std::move(entries[i]), std::move(decoded), std::move(*container)};
        }
    }
    throw CspError(CRYPT_E_NO_DECRYPT_CERT);
}

} // namespace csp
