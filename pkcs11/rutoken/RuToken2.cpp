/*
 * Adds RSA keys, GOST 2012 signing mechanisms and the key handling of CMS encryption to the
 * Rutoken ECP base. Operations on stored keys open a TokenSession and then work through the shared
 * PKCS#11 helper, while RSA verification opens a helper of its own without a login. For
 * encryption, a key-encryption key is first agreed with the peer; it then either yields the
 * session key or wraps a content key that already exists. The content cipher takes the resulting
 * key handle.
 */
#include "pkcs11/rutoken/RuToken2.h"

#include "devices/token/TokenGuards.h"
#include "pkcs11/helper/AttributeTemplate.h"
#include "pkcs11/helper/Mechanisms.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pkcs11/rutoken/Rutoken2KeyAgreement.h"
#include "pki/algorithms/Gost3410Params.h"
#include "provider/errors/CpTexts.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoTypes.h"

#include <stdexcept>

namespace
{

constexpr CK_MECHANISM_TYPE GOSTR3410_2012_DERIVE = 0xD4321007;
constexpr CK_MECHANISM_TYPE GOST28147 = 0x1222;
constexpr std::uint16_t RSA_MIN_BITS = 512;
constexpr std::uint16_t RSA_MAX_BITS = 2048;
constexpr std::uint16_t RSA_BIT_STEP = 256;
const ObjectIdentifier TC26_GOST_28147_PARAM_Z_OID{"1.2.643.7.1.2.5.1.1"};
const std::string RSA_PARAMS_OID = "1.2.840.113549.1.1.1";

// The encrypt and decrypt methods always use the one GOST28147 mechanism, so any other cipher has
// to be refused before the token is asked.
void requireGost28147(const AlgorithmId& cipher)
{
    if (!(cipher == GOST_28147))
        throw UnsupportedAlgorithm(cipher.name());
}

} // namespace

RuToken2::RuToken2(const std::string& readerName) : RuTokenEcp(readerName)
{
    setDeviceInfo({crypto_types::RUTOKEN_2, chip_types::CHIP_RUTOKEN_ECP_2, 401});
}

RuToken2100::RuToken2100(const std::string& readerName) : RuToken2(readerName)
{
    // Runs after the RuToken2 constructor and replaces the device information set there, so 402
    // takes the place of 401.
    setDeviceInfo({crypto_types::RUTOKEN_2100, chip_types::CHIP_RUTOKEN_ECP_2, 402});
}

ParamCodeMap RuToken2::getGost3410AlgParams() const
{
    // RSA has no GOST parameter set, so its algorithm OID takes a code of its own here. That lets
    // an RSA key record be built with the same code table as the GOST keys.
    return {{0x10, RSA_PARAMS_OID},
            {0x20, crypto_pro_param::A},
            {0x30, crypto_pro_param::B},
            {0x40, crypto_pro_param::C},
            {0x50, tc26_gost_3410::paramSetA_512},
            {0x60, tc26_gost_3410::paramSetB_512}};
}

CK_MECHANISM_TYPE RuToken2::signAlgorithm(const AlgorithmId& algorithm)
{
    if (isGost2012_256(algorithm))
        return CKM_GOSTR3410;
    if (isGost2012_512(algorithm))
        return pkcs11::CKM_GOSTR3410_512;
    if (algorithm == RSA_ENCRYPTION)
        return CKM_RSA_PKCS;
    throw UnsupportedAlgorithm(algorithm.name());
}

void RuToken2::createNewRsaKey(std::string_view alias, std::uint16_t systemId, std::wstring_view password,
                               std::uint16_t bits)
{
    // One session covers the whole sequence: the key pair has to exist before its record is
    // written, and the key list is refreshed last so that it includes the new key.
    TokenSession session(this);
    const auto record = generateRsaKeyPair(alias, systemId, password, bits);
    writeKeyRecord(*record);
    updateKeysInfoImpl();
}

// Opens no session itself and does not write the key record; createNewRsaKey does both around it.
std::shared_ptr<pkcs11::KeyRecord> RuToken2::generateRsaKeyPair(std::string_view alias, std::uint16_t systemId,
                                                                std::wstring_view password, std::uint16_t bits)
{
    // For example, 1024 is four steps of 256 and passes, while 1000 leaves a remainder of 232 and
    // is refused. Both limits, 512 and 2048, are accepted.
    if (bits < RSA_MIN_BITS || bits > RSA_MAX_BITS || bits % RSA_BIT_STEP != 0)
        throw std::invalid_argument("Некорректные параметны модуля для RSA");
    const ByteVector id = getNextKeyId();
    const auto [publicKey, privateKey] = pkcs11Helper()->generateRSAKeyPair(id, RSA_ENCRYPTION, bits);
    (void)publicKey;
    // The password is set on the private key just generated and cached only afterwards, so a
    // failed change leaves no cache entry for a password the key does not have.
    changePassword(privateKey, password);
    setCachedPassword(alias, password);
    return std::make_shared<pkcs11::KeyRecord>(alias, systemId, RSA_ENCRYPTION, RSA_PARAMS_OID,
                                               getGost3410AlgParams(), cryptoType(), id);
}

RsaPublicKey RuToken2::getRsaPublicKey(const KeyRecord& key)
{
    TokenSession session(this);
    getCachedPassword(key.alias());
    return getRsaPublicKeyImpl(key);
}

std::vector<ByteVector> RuToken2::rsaSign(const KeyRecord& key, const std::vector<ByteVector>& data,
                                          const std::vector<AlgorithmId>& digests)
{
    std::vector<ByteVector> hashes;
    hashes.reserve(data.size());
    // The digests run parallel to the data. With two messages and one digest algorithm, at()
    // throws on the second pass, before the signing session is opened.
    for (std::size_t i = 0; i < data.size(); ++i)
        hashes.push_back(digest(data[i], digests.at(i), ENDIAN_0, {}));
    TokenSession session(this);
    getCachedPassword(key.alias());
    std::vector<ByteVector> signatures;
    signatures.reserve(hashes.size());
    // Signatures come back in the order of the data, all made within the one session.
    for (const ByteVector& hash : hashes)
        signatures.push_back(signHash(key, hash, key.signAlgorithm()));
    return signatures;
}

bool RuToken2::verifyRsaSign(const ByteVector& data, const ByteVector& signature, const RsaPublicKey& key,
                             const AlgorithmId& digestAlgorithm)
{
    if (data.empty() || signature.empty())
        throw std::runtime_error(cp::localization().message("CP-008060"));
    if (key.empty())
        throw PublicKeyEmpty();
    const ByteVector hash = digest(data, digestAlgorithm, ENDIAN_0, {});
    // Verifying needs no private key, so this helper works without a login and with an empty PIN.
    pkcs11::Helper helper(Pkcs11::instance(pkcs11Rutoken(), true), pkcs11Serial(), pkcs11::SessionMode::NoLogin,
                          PinBytes());
    // The caller's modulus and exponent describe the key, so the signer's key pair does not have
    // to be on this token.
    pkcs11::AttributeTemplate publicKey;
    publicKey.add(CKA_CLASS, pkcs11::PUBLIC_KEY_VALUE)
        .add(CKA_VERIFY, pkcs11::TRUE_VALUE)
        .add(CKA_MODULUS, key.modulus)
        .add(CKA_PUBLIC_EXPONENT, key.exponentData());
    return helper.verifyRsaSign(hash, signature, publicKey.get(), CK_MECHANISM{CKM_RSA_PKCS, nullptr, 0});
}

CK_OBJECT_HANDLE RuToken2::agreeKek(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info,
                                    const ByteVector& peerPublicKey, const AlgorithmId& cipher, bool encrypt)
{
    // The mechanism below only points into this buffer, so it has to stay alive and unchanged
    // until the key has been derived.
    ByteVector params = rutoken2::deriveParams(info, peerPublicKey, encrypt);
    CK_MECHANISM mechanism{GOSTR3410_2012_DERIVE, params.data(), static_cast<CK_ULONG>(params.size())};
    pkcs11::AttributeTemplate extra;
    // The agreed key is marked for one direction: wrapping when encrypting, unwrapping when
    // decrypting.
    extra.add(encrypt ? CKA_WRAP : CKA_UNWRAP, pkcs11::TRUE_VALUE);
    return pkcs11Helper()->createSessionKey(privateKey, &mechanism, TC26_GOST_28147_PARAM_Z_OID, cipher, extra.get());
}

CK_OBJECT_HANDLE RuToken2::createSessionKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info,
                                            const ByteVector& peerPublicKey, const AlgorithmId& cipher, bool encrypt)
{
    const CK_OBJECT_HANDLE kek = agreeKek(privateKey, info, peerPublicKey, cipher, encrypt);
    return rutoken2::sessionKey(pkcs11Helper(), kek, info, encrypt);
}

void RuToken2::wrapContentKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info, const ByteVector& peerPublicKey,
                              const AlgorithmId& cipher, CK_OBJECT_HANDLE contentKey)
{
    // The direction is fixed to encryption, because wrapping needs a key that carries CKA_WRAP.
    // The content key already exists here, whereas createSessionKey obtains one through the agreed
    // key.
    const CK_OBJECT_HANDLE kek = agreeKek(privateKey, info, peerPublicKey, cipher, true);
    rutoken2::wrapInto(*pkcs11Helper(), kek, contentKey, info);
}

ByteVector RuToken2::encrypt(CK_OBJECT_HANDLE key, const ByteVector& data, ByteVector& iv, const AlgorithmId& cipher)
{
    requireGost28147(cipher);
    const auto helper = pkcs11Helper();
    // The mechanism points at the caller's IV and holds no copy. PKCS#11 takes the parameter as a
    // non-const pointer, so the IV cannot be passed as const.
    CK_MECHANISM mechanism{GOST28147, iv.data(), static_cast<CK_ULONG>(iv.size())};
    return helper->get()->encrypt(helper->session().second, mechanism, key, data);
}

ByteVector RuToken2::decrypt(CK_OBJECT_HANDLE key, const ByteVector& cipherText, ByteVector& iv,
                             const AlgorithmId& cipher)
{
    requireGost28147(cipher);
    const auto helper = pkcs11Helper();
    // The IV has to be the one the data was encrypted with; it is not taken from the cipher text.
    CK_MECHANISM mechanism{GOST28147, iv.data(), static_cast<CK_ULONG>(iv.size())};
    return helper->get()->decrypt(helper->session().second, mechanism, key, cipherText);
}
