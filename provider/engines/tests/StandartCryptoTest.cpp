/*
 * Tests the software GOST R 34.10-2001 signer and verifier in both directions. Keys and signatures
 * made by the openssl command with the GOST engine are brought into the byte order that verifySign
 * takes, big-endian r then s and X then Y, and must verify; signatures made by the class itself go
 * back through the same verifySign. The object from instance() holds one current key under an
 * alias, so setKey must come before sign and getPublicKey. The remaining tests follow that key
 * through renaming and forgetting, and pin which exception answers which bad input.
 */
#include "provider/engines/StandartCrypto.h"
#include "crypto/testing/OpensslTool.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace
{

using cryptotest::Bytes;
using cryptotest::fromHex;
using cryptotest::reversed;

// Splits at size / 2 and joins the parts again, so {1, 2, 3, 4} with secondFirst gives {3, 4, 1,
// 2}; without it the bytes come back in their old order. The bytes inside a half are not reversed.
Bytes halves(const Bytes& bytes, bool secondFirst)
{
    const auto middle = bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2);
    Bytes out = secondFirst ? Bytes(middle, bytes.end()) : Bytes(bytes.begin(), middle);
    const Bytes rest = secondFirst ? Bytes(bytes.begin(), middle) : Bytes(middle, bytes.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A key made by the engine: its PEM file and public point X then Y, big-endian.
struct EngineKey {
    // Holds key.pem and also the hash and signature files that engineSignature writes, so a later
    // signature with the same key overwrites the earlier files.
    cryptotest::TempDir dir;
    Bytes point;
    std::string pem() const { return dir.file("key.pem").string(); }
};

// Left-pads a printed number to 64 hex digits, that is 32 bytes: 62 digits get "00" in front.
// Without this a coordinate with leading zeros dropped would shift the point's bytes. The min
// keeps the unsigned subtraction from wrapping when the input is longer than 64 digits; such input
// is passed on unpadded.
Bytes padded(const std::string& hex)
{
    return fromHex(std::string(64 - std::min<std::size_t>(64, hex.size()), '0') + hex);
}

// Generates a key, then has openssl print it as text and picks the public coordinates out of that.
// Error output is discarded, so a printout without coordinates shows up as the exception below.
std::unique_ptr<EngineKey> engineKey(const std::string& paramset)
{
    auto key = std::make_unique<EngineKey>();
    cryptotest::run("openssl genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:" + paramset +
                    " -out '" + key->pem() + "' 2>/dev/null");
    const std::string text =
        cryptotest::run("openssl pkey -engine gost -in '" + key->pem() + "' -text -noout 2>/dev/null");
    // The matches hold iterators into text, so text has to stay a named string that lives as long
    // as they are used.
    std::smatch x, y;
    if (!std::regex_search(text, x, std::regex("X: *([0-9A-Fa-f]+)")) ||
        !std::regex_search(text, y, std::regex("Y: *([0-9A-Fa-f]+)")))
        throw std::runtime_error("no public key in: " + text);
    key->point = padded(x[1]);
    const Bytes yBytes = padded(y[1]);
    key->point.insert(key->point.end(), yBytes.begin(), yBytes.end());
    return key;
}

// The engine reads the hash as a little-endian number and writes s then r.
Bytes engineSignature(const EngineKey& key, const Bytes& hash)
{
    cryptotest::writeFile(key.dir.file("hash"), reversed(hash));
    cryptotest::run("openssl pkeyutl -engine gost -sign -inkey '" + key.pem() + "' -in '" +
                    key.dir.file("hash").string() + "' -out '" + key.dir.file("sig").string() +
                    "' 2>/dev/null");
    // Turns s then r into r then s; both numbers are big-endian already.
    return halves(cryptotest::readFile(key.dir.file("sig")), true);
}

TEST(StandartCrypto, VerifiesEngineSignaturesOnEveryCryptoProCurve)
{
    const auto crypto = StandartCrypto::instance();
    // An exchange set uses the same curve as a signature set, XchA that of A and XchB that of C.
    // One engine signature must therefore verify under both identifiers.
    const std::pair<const char*, std::vector<std::string>> curves[] = {
        {"A", {crypto_pro_param::A, crypto_pro_param::XchA}},
        {"B", {crypto_pro_param::B}},
        {"C", {crypto_pro_param::C, crypto_pro_param::XchB}},
    };
    for (const auto& [paramset, oids] : curves) {
        const auto key = engineKey(paramset);
        // The seed is the character code of the letter, so each curve signs under its own seed.
        const Bytes hash = cryptotest::pseudoRandomBytes(32, static_cast<std::uint32_t>(paramset[0]));
        const Bytes signature = engineSignature(*key, hash);
        for (const auto& oid : oids) {
            SCOPED_TRACE(oid);
            EXPECT_TRUE(crypto->verifySign(hash, signature, key->point, GOST_R_3410_2001, oid));
            // The identifier that also names the hash gives the same result, because the value
            // passed in is already the hash.
            EXPECT_TRUE(
                crypto->verifySign(hash, signature, key->point, GOST_R_3410_2001_GOST_R_3411_1994, oid));
            // First and last byte of r (0 and 31) and of s (32 and 63). A flipped bit keeps the
            // length valid, so the answer must be false and not an exception.
            for (const std::size_t at : {0, 31, 32, 63}) {
                Bytes changed = signature;
                changed[at] ^= 0x01;
                EXPECT_FALSE(crypto->verifySign(hash, changed, key->point, GOST_R_3410_2001, oid)) << at;
            }
            Bytes otherHash = hash;
            otherHash[5] ^= 0x80;
            EXPECT_FALSE(crypto->verifySign(otherHash, signature, key->point, GOST_R_3410_2001, oid));
        }
    }
}

// Below the group order of every curve used here.
const Bytes PRIVATE_KEY = fromHex("1F2BEBF95B1ECCB3A1D733D162F6C58826256D41771A68755F81C605FD5A517A");

// The same private number serves every curve; the public point differs because each curve has its
// own base point.
PrivateKeyInfo keyOn(const std::string& paramSet)
{
    return PrivateKeyInfo{PRIVATE_KEY, GOST_R_3410_2001, paramSet};
}

TEST(StandartCrypto, SignsWhatTheEngineAccepts)
{
    const auto crypto = StandartCrypto::instance();
    // Selects the key that sign and getPublicKey use from here on; neither takes an alias.
    crypto->setKey("mine", keyOn(crypto_pro_param::B));
    const Bytes hash = cryptotest::pseudoRandomBytes(32, 77);
    const Bytes signature = crypto->sign(hash);
    ASSERT_EQ(signature.size(), 64u);
    // The check goes through verifySign, which the test above ties to signatures made by the
    // engine.
    EXPECT_TRUE(
        crypto->verifySign(hash, signature, crypto->getPublicKey(), GOST_R_3410_2001, crypto_pro_param::B));
    EXPECT_FALSE(crypto->verifySign(Bytes(32, 7), signature, crypto->getPublicKey(), GOST_R_3410_2001,
                                    crypto_pro_param::B));
    // The point is not on another curve: the core refuses it.
    EXPECT_ANY_THROW(
        crypto->verifySign(hash, signature, crypto->getPublicKey(), GOST_R_3410_2001, crypto_pro_param::A));
}

// Relies on instance() holding no key at the start, although other tests here set keys on it too.
TEST(StandartCrypto, KeyLifecycle)
{
    const auto crypto = StandartCrypto::instance();
    // A second call gives the same object while the first pointer is held, so the current key is
    // shared by everyone who uses instance().
    EXPECT_EQ(crypto, StandartCrypto::instance());
    EXPECT_THROW(crypto->getPublicKey(), KeyNotSelected);
    EXPECT_THROW(crypto->sign(Bytes(32)), KeyNotSelected);
    // Renaming without a key is harmless, but an empty alias is refused whether or not a key is
    // there.
    EXPECT_NO_THROW(crypto->changeAlias("no key yet"));
    EXPECT_THROW(crypto->changeAlias(""), EmptyKeyAlias);
    EXPECT_THROW(crypto->setKey("", keyOn(crypto_pro_param::A)), EmptyKeyAlias);
    // The alias is fine here, so it is the empty key that is refused, and with the same exception
    // as a missing one.
    EXPECT_THROW(crypto->setKey("k", PrivateKeyInfo{}), KeyNotSelected);
    EXPECT_THROW(crypto->isKeySet(""), EmptyKeyAlias);
    EXPECT_THROW(crypto->createNewKey("k", GOST_R_3410_2001, crypto_pro_param::A, L"p"),
                 FunctionNotImplemented);

    crypto->setKey("k", keyOn(crypto_pro_param::A));
    EXPECT_TRUE(crypto->isKeySet("k"));
    EXPECT_FALSE(crypto->isKeySet("other"));
    crypto->forgetKey("other"); // another alias changes nothing
    EXPECT_TRUE(crypto->isKeySet("k"));
    // Renaming moves the key as it is; it need not be set again.
    crypto->changeAlias("renamed");
    EXPECT_TRUE(crypto->isKeySet("renamed"));
    // A forgotten key is wiped: nothing can be signed with it any more.
    crypto->forgetKey("renamed");
    EXPECT_FALSE(crypto->isKeySet("renamed"));
    EXPECT_THROW(crypto->sign(Bytes(32, 1)), KeyNotSelected);
    EXPECT_THROW(crypto->getPublicKey(), KeyNotSelected);
}

TEST(StandartCrypto, RefusesOtherLengthsCurvesAndAlgorithms)
{
    const auto crypto = StandartCrypto::instance();
    const Bytes hash(32, 1), signature(64, 2), point(64, 3);
    // Each row breaks one length and keeps the other two right: 32 bytes of hash, 64 of signature,
    // 64 of point. The filler values need not form a real signature, since the length alone must
    // cause the refusal. A 32-byte point is a single coordinate.
    for (const auto& [h, s, p] :
         {std::tuple{Bytes(31, 1), signature, point}, std::tuple{Bytes(33, 1), signature, point},
          std::tuple{hash, Bytes(63, 2), point}, std::tuple{hash, Bytes(65, 2), point},
          std::tuple{hash, signature, Bytes(32, 3)}, std::tuple{hash, signature, Bytes()}})
        EXPECT_THROW(crypto->verifySign(h, s, p, GOST_R_3410_2001, crypto_pro_param::A),
                     std::invalid_argument);
    // A short private key is refused, not padded with zeros.
    EXPECT_THROW(crypto->setKey("k", PrivateKeyInfo{Bytes(31, 1), GOST_R_3410_2001, crypto_pro_param::A}),
                 std::invalid_argument);
    // With a key in place, the next refusal can only come from the hash length and not from
    // KeyNotSelected.
    crypto->setKey("k", keyOn(crypto_pro_param::A));
    EXPECT_THROW(crypto->sign(Bytes(20, 1)), std::invalid_argument);
    // All lengths are right from here on, so the exceptions are about the curve and then the
    // algorithm.
    EXPECT_THROW(crypto->verifySign(hash, signature, point, GOST_R_3410_2001, tc26_gost_3410::paramSetA_256),
                 Gost3410ECParamsUnsupported);
    EXPECT_THROW(crypto->verifySign(hash, signature, point, GOST_R_3410_2012_256, crypto_pro_param::A),
                 UnsupportedAlgorithm);
    // The test curve is one of the four.
    crypto->setKey("t", keyOn(crypto_pro_param::TEST));
    EXPECT_TRUE(crypto->verifySign(hash, crypto->sign(hash), crypto->getPublicKey(), GOST_R_3410_2001,
                                   crypto_pro_param::TEST));
}

} // namespace
