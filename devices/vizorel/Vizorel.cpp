/*
 * Signs CMS attributes on a device that shows them to its user. cmsSign opens one session, unlocks
 * the key and sets the environment once, then streams the DER of each attribute set in pieces and
 * waits for the user's decision on the closing piece. Signing of raw data is refused outright.
 */
#include "devices/vizorel/Vizorel.h"

#include "devices/token/TokenGuards.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>

namespace
{

constexpr std::size_t PIECE = 255;
constexpr PACKAGE VIZOREL_PACKAGE = 5;

} // namespace

Vizorel::Vizorel(std::string readerName) : Pelmo2Key(std::move(readerName))
{
    setDeviceInfo({crypto_types::VIZOREL_VERSION_1, chip_types::CHIP_ST19, VIZOREL_PACKAGE});
}

std::vector<ByteVector> Vizorel::sign(const KeyRecord&, const std::vector<ByteVector>&, bool)
{
    throw FunctionNotImplemented();
}

bool Vizorel::setTrustSignFontSize(std::uint8_t size)
{
    TokenSession session(this);
    // The size travels in P2. An exception from the command becomes false, while one thrown on
    // opening the session above still reaches the caller.
    try {
        executeCommand(apdu::Command(0xBF, 0xBF, 0x00, size), false);
        return true;
    } catch (...) {
        return false;
    }
}

std::vector<Pkcs7> Vizorel::cmsSign(const KeyRecord& key, const std::vector<pkcs9::Attributes>& attributes,
                                    bool endian)
{
    TokenSession session(this);
    setKey(key, getCachedPassword(key.alias()).view());
    // Declared after the session and so destroyed before it: the environment is reset while the
    // session is still open, also when a set below throws.
    TokenEnvironment environment(this, key.id(), false);
    setHashType(true);
    std::vector<Pkcs7> messages;
    messages.reserve(attributes.size());
    for (const auto& set : attributes) {
        const ByteVector der = set.derEncoding();
        std::size_t offset = 0;
        // The comparison is strict so that the last piece, even a full one, is left for the
        // closing 80 command: 510 bytes go as A0 255 and 80 255, 511 as A0 255, A0 255 and 80 1.
        for (; der.size() - offset > PIECE; offset += PIECE)
            executeCommand(
                apdu::Command(0x00, 0x2A, 0x9E, 0xA0,
                              ByteVector(der.begin() + static_cast<std::ptrdiff_t>(offset),
                                         der.begin() + static_cast<std::ptrdiff_t>(offset + PIECE))),
                false);
        // The device shows the attributes and signs once the user confirms them on it.
        const auto answer = executeCommandAwaitingUser(
            apdu::Command(0x00, 0x2A, 0x9E, 0x80,
                          ByteVector(der.begin() + static_cast<std::ptrdiff_t>(offset), der.end())),
            false);
        const ByteVector signature = signatureFromCard(answer.getData());
        messages.emplace_back(key.externalId(), key.signAlgorithm(), key.x509(), signature, set, endian,
                              AlgorithmId());
    }
    return messages;
}
