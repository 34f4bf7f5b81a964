/*
 * Finds one token among the slots of a PKCS#11 module and serves it over two paths: module
 * sessions for hashing and signature checks, and direct card commands for the chip data behind the
 * serial bytes and the PIN tries. The constructor settles which token is meant by storing its
 * serial as the id, and digestEngine finds the slot again through that id. verifySign hashes on
 * the token first, then checks the signature without a login, and turns to the administrator PIN
 * on one error code alone. Session keys and encryption are refused with FunctionNotImplemented.
 */
#include "pkcs11/jacarta/CryptoTokenEP2.h"

#include "base/fs/DynamicLibrary.h"
#include "base/text/Strings.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/token/TokenGuards.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/binding/EnsureSuccess.h"
#include "pkcs11/helper/AttributeTemplate.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pkcs11/locations/TokenSearch.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/asn1/Der.h"
#include "pki/x509/X509Errors.h"
#include "provider/engines/DigestPkcs11.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoAlgorithms.h"
#include "provider/registry/CryptoTypes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{

// Exactly 16 characters, the full width of the model field in CK_TOKEN_INFO, which has no
// terminating zero.
constexpr std::string_view GOST2_MODEL = "JaCarta GOST 2.0";
constexpr std::size_t CHIP_DATA_SIZE = 32;
// This and the next two constants are offsets into the chip data, not the counts themselves.
constexpr std::size_t TRY_LIMIT = 12;
constexpr std::size_t TRIES_FAILED = 13;
constexpr std::size_t SERIAL_OFFSET = 24;
constexpr int TRIES_UNKNOWN = 16;

// Kept loaded from the first token on; never called.
std::shared_ptr<DynamicLibrary> m_jckt2;

// Module text fields have a fixed width and need no terminating zero. The copy ends at the first
// zero or at the end of the field, and blank padding stays in.
std::string fieldText(const unsigned char* field, std::size_t size)
{
    const auto* end = std::find(field, field + size, 0);
    return std::string(field, end);
}

std::string upper(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

std::shared_ptr<DynamicLibrary> CryptoTokenEP2::supportLibrary()
{
    return m_jckt2;
}

CryptoTokenEP2::CryptoTokenEP2(const std::string& readerName, std::wstring_view adminPin)
    : Pkcs11Token(readerName, pkcs11jcPKCS11()), adminPin_(utf8PinBytes(adminPin))
{
    // If the load throws, the handle stays empty and the next token tries again.
    if (!m_jckt2)
        m_jckt2 = std::make_shared<DynamicLibrary>(jckt2SupportLibraryPath());

    const auto module = Pkcs11::instance(pkcs11jcPKCS11(), true);
    for (const CK_SLOT_ID slot : module->slotList(true)) {
        CK_SLOT_INFO slotInfo{};
        pkcs11::ENSURE_SUCCESS(module->get()->C_GetSlotInfo(slot, &slotInfo));
        const std::string description = fieldText(slotInfo.slotDescription, sizeof(slotInfo.slotDescription));
        if (description.find(readerName) == std::string::npos)
            continue;
        CK_TOKEN_INFO tokenInfo{};
        pkcs11::ENSURE_SUCCESS(module->get()->C_GetTokenInfo(slot, &tokenInfo));
        // Compared as raw bytes, since the model field is not a terminated string.
        if (std::memcmp(tokenInfo.model, GOST2_MODEL.data(), JC_MODEL_CRYPTOTOKEN_2_LEN) != 0)
            continue;
        // The field is blank-padded, so it is trimmed before it becomes the id: "  0a1b2c3d "
        // gives "0A1B2C3D".
        setId(upper(qs::trim(std::string(reinterpret_cast<const char*>(tokenInfo.serialNumber),
                                          sizeof(tokenInfo.serialNumber)))));
        setHasPinCode((tokenInfo.flags & CKF_USER_PIN_INITIALIZED) != 0);
        setIsUserPinBlocked((tokenInfo.flags & CKF_USER_PIN_LOCKED) != 0);
        setIsAdminPinBlocked((tokenInfo.flags & CKF_SO_PIN_LOCKED) != 0);
        break;
    }
    // The id is still empty when no slot matched, and also when the matching token has a blank
    // serial.
    if (id().empty())
        throw DeviceNotFound("");
    setDeviceInfo({crypto_types::JACARTA_2, "JACARTA_GOST", 303});
}

CryptoTokenEP2::~CryptoTokenEP2() = default;

std::shared_ptr<DigestEngine> CryptoTokenEP2::digestEngine()
{
    // The slot is looked up by id on each call, not remembered from the constructor.
    return std::make_shared<DigestPkcs11>(pkcs11jcPKCS11(), Pkcs11::instance(pkcs11jcPKCS11(), true)->findtSlot(id()),
                                          pkcs11::SessionMode::NoLogin);
}

bool CryptoTokenEP2::verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                                const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian)
{
    // Comes before the hashing, so an unsupported pair costs no exchange with the token.
    if (!crypto::isSignAlgorithmSupported(crypto_types::JACARTA_2, {algorithm, std::string(paramSetOid)}))
        throw UnsupportedAlgorithm(algorithm.name());
    // The endian flag picks the parameter set of the hash here; the byte order passed to digest is
    // fixed.
    const ByteVector hash = digest(data, getDigestAlgorithm(algorithm), ENDIAN_0, gost3411::paramSet(endian));
    // The key goes in as a session object, which goes with the session whatever happens; a token object
    // would stay on the token after a crash.
    pkcs11::AttributeTemplate extra;
    extra.add(CKA_TOKEN, pkcs11::FALSE_VALUE)
        .add(CKA_PRIVATE, pkcs11::FALSE_VALUE)
        .add(CKA_GOSTR3411_PARAMS, der::encode(ObjectIdentifier(getDigestAlgorithmParams(algorithm))));
    const ObjectIdentifier paramSet{std::string(paramSetOid)};
    const auto module = Pkcs11::instance(pkcs11jcPKCS11(), true);
    try {
        // Lives inside the try block, so this helper is gone before the one for the administrator
        // session is made.
        pkcs11::Helper verifier(module, pkcs11Serial(), pkcs11::SessionMode::NoLogin, {});
        return verifier.verifySign(hash, signature, publicKey, paramSet, extra.get());
    } catch (const pkcs11::Exception& error) {
        // Only a token that wants a login for it, and only with an administrator PIN given.
        if (error.code() != CKR_USER_NOT_LOGGED_IN || adminPin_.empty())
            throw;
    }
    pkcs11::Helper officer(module, pkcs11Serial(), pkcs11::SessionMode::Admin, adminPin_);
    return officer.verifySign(hash, signature, publicKey, paramSet, extra.get());
}

// The result is the password's UTF-8 bytes as they are, without a digest, so its length follows
// the text.
ByteVector CryptoTokenEP2::makePasswordHash(std::wstring_view password) const
{
    const PinBytes bytes = utf8PinBytes(password);
    return ByteVector(bytes.begin(), bytes.end());
}

ByteVector CryptoTokenEP2::getChipData()
{
    TokenConnection connection(this);
    ByteVector data = executeCommand(apdu::Command(0x80, 0x38, 0x20, 0x00), false).getData();
    if (data.size() != CHIP_DATA_SIZE)
        throw apdu::CardNotFormatted();
    return data;
}

ByteVector CryptoTokenEP2::serialData()
{
    const ByteVector chip = getChipData();
    // The last 8 of the 32 bytes. The length check in getChipData is what keeps this offset inside
    // the data.
    return ByteVector(chip.begin() + SERIAL_OFFSET, chip.end());
}

ParamCodeMap CryptoTokenEP2::getGost3410AlgParams() const
{
    return {{0x20, crypto_pro_param::A}};
}

CK_MECHANISM_TYPE CryptoTokenEP2::signAlgorithm(const AlgorithmId& signAlgorithm)
{
    if (isGost34102012_256(signAlgorithm))
        return CKM_GOSTR3410;
    throw UnsupportedAlgorithm(signAlgorithm.name());
}

CK_OBJECT_HANDLE CryptoTokenEP2::createSessionKey(CK_OBJECT_HANDLE, EncryptionInfo&, const ByteVector&,
                                                  const AlgorithmId&, bool)
{
    throw FunctionNotImplemented();
}

ByteVector CryptoTokenEP2::encrypt(CK_OBJECT_HANDLE, const ByteVector&, ByteVector&, const AlgorithmId&)
{
    throw FunctionNotImplemented();
}

ByteVector CryptoTokenEP2::decrypt(CK_OBJECT_HANDLE, const ByteVector&, ByteVector&, const AlgorithmId&)
{
    throw FunctionNotImplemented();
}

int CryptoTokenEP2::pinTries()
{
    try {
        // With a limit of 10 and 3 failed tries the result is 7. Only UnknownCommand becomes 16;
        // CardNotFormatted goes on to the caller.
        const ByteVector chip = getChipData();
        return static_cast<int>(chip[TRY_LIMIT]) - static_cast<int>(chip[TRIES_FAILED]);
    } catch (const apdu::UnknownCommand&) {
        return TRIES_UNKNOWN;
    }
}
