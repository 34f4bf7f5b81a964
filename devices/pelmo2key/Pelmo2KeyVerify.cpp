/*
 * Checks a signature on the card, with the public key placed in one of two files, 7D or 7E, that
 * serve as a small cache. Hash and signature are prepared first; then the key's slot is found or
 * filled, named in a verification environment and used by the verify command.
 */
#include "devices/pelmo2key/Pelmo2Key.h"

#include "base/system/Random.h"
#include "devices/token/TokenGuards.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/PublicKey.h"
#include "provider/errors/ProviderErrors.h"

namespace
{

constexpr std::uint8_t FIRST_SLOT = 0x7D;
constexpr std::uint8_t SECOND_SLOT = 0x7E;

} // namespace

bool Pelmo2Key::verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                           const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian)
{
    const ByteVector hash = digest(data, getDigestAlgorithm(algorithm), ENDIAN_0, gost3411::paramSet(endian));
    const ByteVector reversed = reverseHalves(signature);
    // Each length goes into one byte. A 32-byte hash and a 64-byte signature give a command of 2 +
    // 32 + 2 + 64 = 100 bytes.
    if (hash.size() > 0xFF || reversed.size() > 0xFF)
        throw std::invalid_argument("signature or hash too long for the card");
    ByteVector command{0x9A, static_cast<std::uint8_t>(hash.size())};
    command.insert(command.end(), hash.begin(), hash.end());
    command.insert(command.end(), {0x9E, static_cast<std::uint8_t>(reversed.size())});
    command.insert(command.end(), reversed.begin(), reversed.end());

    TokenSession session(this);
    const std::uint8_t code = getGost3410AlgParamsId(paramSetOid, getGost3410AlgParams());
    const std::uint8_t reference = selectPublicKey(publicKey, code);
    TokenEnvironment environment(this, reference, true);
    // AccessDenied from the card is taken as the answer for a wrong signature; other errors reach
    // the caller.
    try {
        executeCommand(apdu::Command(0x00, 0x2A, 0x00, 0xA8, command), false);
        return true;
    } catch (const AccessDenied&) {
        return false;
    }
}

std::uint8_t Pelmo2Key::selectPublicKey(const ByteVector& publicKey, std::uint8_t code)
{
    selectFile(DF_FILE_NAME.data(), true, select_file::BY_PATH_FROM_MF);
    // Zero means that no slot was created here. With neither file on the card, both are filled
    // with this key and 7D is returned; if just 7E was missing, it is filled and returned unless
    // 7D already holds the key.
    std::uint8_t result = 0;
    for (const auto slot : {FIRST_SLOT, SECOND_SLOT}) {
        if (!selectFile(FileName(0x00, slot).data(), true, select_file::BY_PATH_FROM_DF)) {
            createPublicKey(slot, code, publicKey);
            result = slot;
        }
    }
    selectFile(FileName(0x00, FIRST_SLOT).data(), false, select_file::BY_PATH_FROM_DF);
    if (fileContainPublicKey(publicKey))
        result = FIRST_SLOT;
    if (result != 0)
        return result;
    selectFile(FileName(0x00, SECOND_SLOT).data(), false, select_file::BY_PATH_FROM_DF);
    if (fileContainPublicKey(publicKey))
        return SECOND_SLOT;
    // Both slots hold other keys, so one is replaced at random: an odd random byte gives 7D, an
    // even one 7E.
    const auto slot = static_cast<std::uint8_t>(SECOND_SLOT - (qs::getRandomBytes(1).at(0) & 1));
    deleteFile(FileName(0x00, slot), true);
    createPublicKey(slot, code, publicKey);
    selectFile(FileName(0x00, slot).data(), false, select_file::BY_PATH_FROM_DF);
    return slot;
}

void Pelmo2Key::createPublicKey(std::uint8_t fileId, std::uint8_t code, const ByteVector& publicKey)
{
    createOpenKeyFile(fileId, code);
    activateFile(FileName(0x00, fileId));
    // The call names no file id, so the key goes into the file just created and activated.
    changeReferenceData(0x00, publicKey);
}

bool Pelmo2Key::fileContainPublicKey(const ByteVector& publicKey)
{
    try {
        // Reads the file selected by the caller, so an empty key record is enough; a read that
        // fails counts as no match.
        return getPublicKeyImpl(KeyRecord()) == publicKey;
    } catch (...) {
        return false;
    }
}
