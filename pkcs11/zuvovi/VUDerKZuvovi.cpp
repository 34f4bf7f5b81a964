/*
 * Runs a GOST token through a PKCS#11 module. The constructor takes one reading of the token info
 * and derives the serial, the store id and the PIN states from it, while the tries counter is read
 * again at each query. For content encryption, createSessionKey yields the key handle that encrypt
 * and decrypt work with, and wrapContentKey exports such a key for one recipient. The link between
 * both sides is EncryptionInfo: the UKM, encrypted key and MAC that wrapContentKey stores are the
 * fields whose addresses createSessionKey gives to the module.
 */
#include "pkcs11/zuvovi/VUDerKZuvovi.h"

#include "base/system/Random.h"
#include "base/text/Encoding.h"
#include "base/text/SecureZero.h"
#include "base/text/Strings.h"
#include "crypto/gost/Gost3411.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/hardware/DeviceConstants.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pkcs11/zuvovi/ZuvoviCipher.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "provider/engines/DigestZuvovi.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace
{

constexpr std::size_t SERIAL_MIN_LENGTH = 6;
constexpr std::size_t STORE_ID_LENGTH = 6;
// Bits of CK_TOKEN_INFO.flags, with the values the PKCS#11 standard gives them.
constexpr CK_FLAGS USER_PIN_TO_BE_CHANGED = 0x00080000;
constexpr CK_FLAGS USER_PIN_LOCKED = 0x00040000;
constexpr CK_FLAGS SO_PIN_LOCKED = 0x00400000;
constexpr std::size_t UKM_SIZE = 8;
constexpr std::size_t WRAPPED_KEY_SIZE = 32;
constexpr std::size_t MAC_SIZE = 4;
const ObjectIdentifier CONTENT_KEY_PARAM_SET{"1.2.643.2.2.31.1"}; // GOST 28147-89 CryptoPro A
const ObjectIdentifier WRAP_PARAM_SET_Z{"1.2.643.7.1.2.5.1.1"};

std::string serialOf(const CK_TOKEN_INFO& info)
{
    // The standard's serial field is a fixed-width array padded with blanks and has no terminating
    // zero, so its length must come from sizeof.
    std::string serial = qs::trim(
        std::string_view(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber));
    // Taking unsigned char matters: toupper is undefined for the negative values a plain char
    // above 0x7F can have.
    std::transform(serial.begin(), serial.end(), serial.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return serial;
}

// Both intermediate buffers are wiped here; the encoded string stays the caller's to wipe, and the
// returned hash is an unwiped copy.
pkcs11::PasswordHash hashOf(const std::string& encoded)
{
    std::vector<std::uint8_t> bytes(encoded.begin(), encoded.end());
    std::vector<std::uint8_t> digest = gost3411Digest(bytes);
    qs::secureZero(&bytes);
    pkcs11::PasswordHash hash(digest.begin(), digest.end());
    qs::secureZero(&digest);
    return hash;
}

// The parameter of key agreement with a KDF: the first five fields of the key-transport parameter.
struct AgreementParams {
    // publicData and ukm hold addresses, not bytes, so the buffers behind them must outlive the
    // module call.
    std::uint64_t kdf;
    std::uint64_t publicData;
    std::uint64_t publicDataLength;
    std::uint64_t ukm;
    std::uint64_t ukmLength;
};

} // namespace

VUDerKZuvovi::VUDerKZuvovi(const std::string& readerName) : Pkcs11Token(readerName, pkcs11Vuder())
{
    setHasPinCode(true);
    const CK_TOKEN_INFO info = tokenInfo();
    pkcs11Serial_ = serialOf(info);
    if (pkcs11Serial_.size() < SERIAL_MIN_LENGTH)
        throw apdu::CardNotFormatted();
    // The length check above keeps this subtraction from wrapping around. A 12-character serial
    // ZZ0000AAAAAA gives substr(6), so the id is AAAAAA.
    setId(pkcs11Serial_.substr(pkcs11Serial_.size() - STORE_ID_LENGTH));
    setIsUserPinDefault(factoryPinInForce((info.flags & USER_PIN_TO_BE_CHANGED) != 0));
    setIsUserPinBlocked((info.flags & USER_PIN_LOCKED) != 0);
    setIsAdminPinBlocked((info.flags & SO_PIN_LOCKED) != 0);
    setDeviceInfo({"zuvovi", "VUDER_K", 202});
}

VUDerKZuvovi::~VUDerKZuvovi()
{
    pkcs11Serial_.clear();
}

// Returns the UTF-8 bytes of the password themselves; unlike hashOf, no digest is taken.
ByteVector VUDerKZuvovi::makePasswordHash(std::wstring_view password) const
{
    const PinBytes bytes = utf8PinBytes(password);
    return ByteVector(bytes.begin(), bytes.end());
}

SecretWString VUDerKZuvovi::defaultUserPin() const
{
    return deviceconstants::zuvoviDefaultUserPin();
}

std::shared_ptr<DigestEngine> VUDerKZuvovi::digestEngine()
{
    return std::make_shared<DigestZuvovi>();
}

// Throws on every call; the serial read at construction is served by pkcs11Serial().
ByteVector VUDerKZuvovi::serialData()
{
    throw FunctionNotImplemented();
}

ParamCodeMap VUDerKZuvovi::getGost3410AlgParams() const
{
    // The codes don't group the sets by key size: 0x70 is a 256-bit set between two 512-bit ones.
    return {{0x20, crypto_pro_param::A},
            {0x30, crypto_pro_param::B},
            {0x40, crypto_pro_param::C},
            {0x50, tc26_gost_3410::paramSetA_512},
            {0x60, tc26_gost_3410::paramSetB_512},
            {0x70, tc26_gost_3410::paramSetA_256},
            {0x80, tc26_gost_3410::paramSetC_512}};
}

CK_MECHANISM_TYPE VUDerKZuvovi::signAlgorithm(const AlgorithmId& signAlgorithm)
{
    if (isGost2012_256(signAlgorithm))
        return CKM_GOSTR3410;
    if (isGost2012_512(signAlgorithm))
        return pkcs11::CKM_GOSTR3410_512;
    throw UnsupportedAlgorithm(signAlgorithm.name());
}

int VUDerKZuvovi::pinTries()
{
    // The counter sits in bits 12 to 15, so it ranges from 0 to 15. The mask drops the PIN state
    // bits above it: flags 0x0008A000 shift to 0x8A, and the low four bits give 10.
    return static_cast<int>((tokenInfo().flags >> 12) & 0x0F);
}

// ASCII text has the same bytes in UTF-8 and Windows-1251, so one check settles it. Cyrillic text
// does not: six letters take 12 bytes in one and 6 in the other, and the hashes differ. The last
// argument of verifyKeyPassword is true just for the check whose failure is final.
void VUDerKZuvovi::verifyPassword(const KeyRecord& key, std::wstring_view password)
{
    const auto helper = pkcs11Helper();
    if (!helper)
        throw std::logic_error("no pkcs11 session");
    // Looked up before the password is converted, so a failure here leaves no plain copy behind.
    const CK_OBJECT_HANDLE handle = privateKeyHandle(key);
    std::string utf8 = encoding::utf16_to_utf8(password);
    const bool cyrillic = qs::isContainCyrillic(utf8);
    const pkcs11::PasswordHash utf8Hash = hashOf(utf8);
    // Wiped before the check, because a wrong password leaves this block by exception.
    qs::secureZero(utf8.data(), utf8.size());
    try {
        helper->verifyKeyPassword(handle, utf8Hash, !cyrillic);
    } catch (const InvalidPassword&) {
        if (!cyrillic)
            throw;
        std::string cp1251 = encoding::utf16_to_cp1251(password);
        const pkcs11::PasswordHash cp1251Hash = hashOf(cp1251);
        qs::secureZero(cp1251.data(), cp1251.size());
        helper->verifyKeyPassword(handle, cp1251Hash, true);
    }
}

bool VUDerKZuvovi::verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                              const AlgorithmId& signAlgorithm, std::string_view paramSet, bool endian)
{
    // The endian flag selects only the parameter set of the hash; the byte order stays ENDIAN_0
    // either way.
    const ByteVector hash = digest(data, getDigestAlgorithm(signAlgorithm), ENDIAN_0, gost3411::paramSet(endian));
    pkcs11::Helper slotZero(Pkcs11::instance(pkcs11Vuder(), true), CK_SLOT_ID{0},
                            pkcs11::SessionMode::NoLoginAllSlots, PinBytes{});
    return slotZero.verifySign(hash, signature, publicKey, ObjectIdentifier(std::string(paramSet)), {});
}

CK_OBJECT_HANDLE VUDerKZuvovi::createSessionKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info,
                                                const ByteVector& peerPublicKey, const AlgorithmId& cipher,
                                                bool encrypt)
{
    zuvovi::encryptMechanism(cipher); // an unknown cipher goes before the module is called
    const auto helper = pkcs11Helper();
    if (!helper)
        throw std::logic_error("no pkcs11 session");
    // The parameter holds raw addresses into info and peerPublicKey with their present sizes, so
    // neither may be resized before the helper returns.
    zuvovi::DeriveParams params = zuvovi::deriveParams(info, zuvovi::wrapParamSetZ(), peerPublicKey);
    // The size passed is that of the whole array, 12 fields of 8 bytes, or 96.
    CK_MECHANISM mechanism{encrypt ? zuvovi::KEY_TRANSPORT_SEND : zuvovi::KEY_TRANSPORT_RECEIVE, params.data(),
                           static_cast<CK_ULONG>(sizeof params)};
    Pkcs11Template meshing{{zuvovi::KEY_MESHING, const_cast<std::uint8_t*>(pkcs11::TRUE_VALUE.data()),
                            static_cast<CK_ULONG>(pkcs11::TRUE_VALUE.size())}};
    return helper->createSessionKey(privateKey, &mechanism, CONTENT_KEY_PARAM_SET, cipher, meshing);
}

ByteVector VUDerKZuvovi::encrypt(CK_OBJECT_HANDLE key, const ByteVector& data, ByteVector& iv,
                                 const AlgorithmId& cipher)
{
    return zuvovi::encrypt(pkcs11Helper(), key, data, iv, cipher);
}

ByteVector VUDerKZuvovi::decrypt(CK_OBJECT_HANDLE key, const ByteVector& cipherText, ByteVector& iv,
                                 const AlgorithmId& cipher)
{
    return zuvovi::decrypt(pkcs11Helper(), key, cipherText, iv, cipher);
}

void VUDerKZuvovi::wrapContentKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info, const ByteVector& peerPublicKey,
                                  const AlgorithmId& cipher, CK_OBJECT_HANDLE contentKey)
{
    // Called only for its exception: an unsupported cipher is refused before a key is agreed.
    zuvovi::encryptMechanism(cipher);
    const auto helper = pkcs11Helper();
    if (!helper)
        throw std::logic_error("no pkcs11 session");
    // One UKM serves twice, in the agreement that derives the key-encryption key and as the
    // parameter of the wrap, so both must get the same bytes.
    ByteVector ukm = qs::getRandomBytes(UKM_SIZE);
    AgreementParams params{zuvovi::KDF_CRYPTOPRO_DIVERSIFY,
                           reinterpret_cast<std::uintptr_t>(peerPublicKey.data()), peerPublicKey.size(),
                           reinterpret_cast<std::uintptr_t>(ukm.data()), ukm.size()};
    CK_MECHANISM agreement{zuvovi::KEY_AGREEMENT, &params, static_cast<CK_ULONG>(sizeof params)};
    // The agreed key needs CKA_WRAP to be usable in wrapKey below.
    Pkcs11Template wraps{{CKA_WRAP, const_cast<std::uint8_t*>(pkcs11::TRUE_VALUE.data()),
                          static_cast<CK_ULONG>(pkcs11::TRUE_VALUE.size())}};
    // The key-encryption key is a GOST 28147 key whatever the content cipher is.
    const CK_OBJECT_HANDLE kek = helper->createSessionKey(privateKey, &agreement, WRAP_PARAM_SET_Z, GOST_28147, wraps);
    CK_MECHANISM wrap{CKM_GOST28147_KEY_WRAP, ukm.data(), static_cast<CK_ULONG>(ukm.size())};
    const ByteVector wrapped = helper->wrapKey(kek, &wrap, contentKey);
    // Expects 8 + 32 + 4 = 44 bytes: UKM at 0 to 7, key at 8 to 39, MAC at 40 to 43. The length is
    // tested first, which keeps the comparison and the slices below within the buffer.
    if (wrapped.size() != UKM_SIZE + WRAPPED_KEY_SIZE + MAC_SIZE ||
        !std::equal(ukm.begin(), ukm.end(), wrapped.begin()))
        throw pkcs11::Exception(CKR_WRAPPED_KEY_INVALID);
    // info is written only after the checks, so a failed wrap leaves it as it was.
    info.ukm = ukm;
    info.encryptedKey.assign(wrapped.begin() + UKM_SIZE, wrapped.begin() + UKM_SIZE + WRAPPED_KEY_SIZE);
    info.macKey.assign(wrapped.end() - MAC_SIZE, wrapped.end());
}
