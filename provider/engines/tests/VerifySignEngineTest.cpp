// Verification back-ends against signatures that OpenSSL with the GOST engine made: raw signatures,
// CMS with the caller's key, CAdES against the carried certificate; the factories' rows.
#include "crypto/testing/OpensslTool.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/asn1/Der.h"
#include "pki/cms/Pkcs7.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/x509/X509Errors.h"
#include "provider/engines/DigestEngine.h"
#include "provider/engines/VerifySignBackends.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/testing/StubDevice.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

using cryptotest::Bytes;

// One GOST R 34.10-2001 key with a self-signed certificate, on the parameter set given.
struct Signer {
    // Makes the key, the certificate and the content file in that order, since every later command
    // reads them from dir. The seed shapes only the content. The key comes from openssl's random
    // generator, so two signers built with equal arguments still have different keys.
    explicit Signer(const std::string& paramSet, unsigned seed = 11)
        : paramSet(paramSet), content(cryptotest::pseudoRandomBytes(700, seed))
    {
        cryptotest::run("openssl genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:" + paramSet + " -out " +
                        path("key.pem") + " 2>/dev/null");
        cryptotest::run("openssl req -engine gost -x509 -new -key " + path("key.pem") +
                        " -subj '/CN=Signer " + paramSet + "' -days 2 -out " + path("cert.pem") + " 2>/dev/null");
        // X509 is given DER here, so the PEM certificate is converted before it is read back.
        cryptotest::run("openssl x509 -in " + path("cert.pem") + " -outform DER -out " + path("cert.der"));
        certificate = X509(cryptotest::readFile(dir.file("cert.der")));
        cryptotest::writeFile(dir.file("content"), content);
    }

    // The quotes are for the shell. Code that opens a file itself must use dir.file(), or the
    // quotes would become part of the name.
    std::string path(const char* name) const { return "'" + dir.file(name).string() + "'"; }

    // openssl cms -sign with the given options; DER.
    Bytes cms(const std::string& options) const
    {
        // With -binary openssl signs the content byte for byte; without it line ends would be
        // converted as for text, and the digest would not match content. The result is detached
        // unless the options say -nodetach.
        cryptotest::run("openssl cms -sign -engine gost -binary -md md_gost94 -in " + path("content") + " -signer " +
                        path("cert.pem") + " -inkey " + path("key.pem") + " -outform DER -out " + path("cms.der") +
                        " " + options + " 2>/dev/null");
        return cryptotest::readFile(dir.file("cms.der"));
    }

    // Signs the GOST digest of the content file. The result is the bare 64 bytes in the engine's
    // order, s then r.
    Bytes rawSignature() const
    {
        cryptotest::run("openssl dgst -engine gost -md_gost94 -sign " + path("key.pem") + " -out " + path("raw.sig") +
                        " " + path("content") + " 2>/dev/null");
        return cryptotest::readFile(dir.file("raw.sig"));
    }

    // Only the signer records are returned. Content carried inside the CMS is dropped, so the
    // tests pass the content separately.
    std::vector<SignerInfo> signers(const Bytes& der) const { return Pkcs7(der, pkcs7::STANDARD).signerInfos(); }

    std::string paramSet;
    Bytes content;
    cryptotest::TempDir dir;
    X509 certificate;
};

// Every test on every set builds its own signer, so four tests on three sets generate twelve keys.
// GetParam() may be used in the member initialiser because the framework sets the parameter before
// it constructs the fixture.
class VerifyStd : public ::testing::TestWithParam<const char*>
{
  protected:
    Signer signer{GetParam()};
    VerifySignStd engine;
};

// Works on a copy, so the caller's bytes stay good for the next check. An index past the end
// throws from at() and cannot pass as an unchanged value.
Bytes changed(Bytes bytes, std::size_t at)
{
    bytes.at(at) ^= 0x01;
    return bytes;
}

// Content given by the caller decides in both forms: with -nodetach the CMS carries an intact
// copy, and changed content still has to fail.
TEST_P(VerifyStd, CadesAttachedAndDetached)
{
    for (const auto* options : {"-cades", "-cades -nodetach"}) {
        const auto signers = signer.signers(signer.cms(options));
        EXPECT_TRUE(engine.verifyCades(signer.content, signers)) << options;
        EXPECT_FALSE(engine.verifyCades(changed(signer.content, 100), signers)) << options;
    }
}

TEST_P(VerifyStd, PlainCmsHasNoSigningCertificateAttribute)
{
    const auto signers = signer.signers(signer.cms(""));
    // The signature itself is good. What is absent is the attribute that binds it to the
    // certificate, and that is reported as an exception, not as false.
    EXPECT_THROW(engine.verifyCades(signer.content, signers), pkcs9::NoAttribute);
    // The content check comes first: other content fails before the attribute is looked for.
    EXPECT_FALSE(engine.verifyCades(changed(signer.content, 0), signers));
}

// With -nocerts the message carries no certificate, so both the key and its parameter set have to
// come from the caller.
TEST_P(VerifyStd, CmsWithoutCertificatesWithTheCallersKey)
{
    const auto signers = signer.signers(signer.cms("-nocerts"));
    const PublicKey key = signer.certificate.publicKey(ENDIAN_0);
    const std::string params = signer.certificate.gost3410ParamsOid();
    EXPECT_TRUE(engine.verifyCmsSign(signer.content, signers, false, key, params));
    EXPECT_FALSE(engine.verifyCmsSign(changed(signer.content, 5), signers, false, key, params));
    // Same curve but a fresh key, so the false result comes from the key alone.
    const Signer other(GetParam());
    EXPECT_FALSE(engine.verifyCmsSign(signer.content, signers, false, other.certificate.publicKey(ENDIAN_0), params));
    EXPECT_THROW(engine.verifyCmsSign(signer.content, signers, false, PublicKey(), params), PublicKeyEmpty);
    // One key can answer for one signer only, so an empty list and a list of two are both refused,
    // even when the two are the same good signer.
    EXPECT_THROW(engine.verifyCmsSign(signer.content, {}, false, key, params), std::invalid_argument);
    EXPECT_THROW(engine.verifyCmsSign(signer.content, {signers[0], signers[0]}, false, key, params),
                 std::invalid_argument);
    // A key parameter set of another algorithm family is refused.
    EXPECT_THROW(engine.verifyCmsSign(signer.content, signers, false, key, tc26_gost_3410::paramSetA_512),
                 Gost3410ECParamsIncompatible);
}

// The signature goes in exactly as openssl wrote it, s then r. With false as the last argument the
// engine exchanges the halves itself.
TEST_P(VerifyStd, RawSignatureWithHalvesExchanged)
{
    const Bytes signature = signer.rawSignature();
    const PublicKey key = signer.certificate.publicKey(ENDIAN_0);
    const std::string params = signer.certificate.gost3410ParamsOid();
    EXPECT_TRUE(engine.verifyRawSign(signer.content, signature, key, GOST_R_3410_2001, params, false));
    // Byte 40 lies in the second half, which is r in this order.
    EXPECT_FALSE(engine.verifyRawSign(signer.content, changed(signature, 40), key, GOST_R_3410_2001, params, false));
    EXPECT_FALSE(engine.verifyRawSign(changed(signer.content, 1), signature, key, GOST_R_3410_2001, params, false));
    // GOST needs a curve, so a missing parameter set is an error and is not replaced by a default.
    EXPECT_THROW(engine.verifyRawSign(signer.content, signature, key, GOST_R_3410_2001, "", false),
                 Gost3410ECParamsEmpty);
}

// The letters go into openssl's paramset option as they stand. The exchange sets have no run of
// their own here; the next test covers them.
INSTANTIATE_TEST_SUITE_P(CryptoProSets, VerifyStd, ::testing::Values("A", "B", "C"));

TEST(VerifySignEngine, ExchangeSetsVerifyOnTheirSignatureCurves)
{
    // The key is made on the signature set, and the engine is then told the exchange set.
    // Verification succeeds because both sets of a pair name the same curve.
    const std::pair<const char*, const std::string*> pairs[] = {{"A", &crypto_pro_param::XchA},
                                                                {"C", &crypto_pro_param::XchB}};
    VerifySignStd engine;
    for (const auto& [set, exchange] : pairs) {
        const Signer signer(set);
        EXPECT_TRUE(engine.verifyRawSign(signer.content, signer.rawSignature(), signer.certificate.publicKey(ENDIAN_0),
                                         GOST_R_3410_2001, *exchange, false))
            << set;
    }
}

TEST(VerifySignEngine, TwoSignersStopAtTheFirstFailure)
{
    const Signer first("A");
    // Another seed than the default 11, so that this signer's content is not the first one's.
    const Signer second("B", 12);
    auto signers = first.signers(first.cms("-cades"));
    const auto other = second.signers(second.cms("-cades"));
    // The good signer stays in front, so a true result would mean that the second one was not
    // checked.
    signers.push_back(other[0]);
    VerifySignStd engine;
    // The second signer signed other content, so its content digest fails.
    EXPECT_FALSE(engine.verifyCades(first.content, signers));
    // No signers at all is an error; an empty loop must not count as success.
    EXPECT_THROW(engine.verifyCades(first.content, {}), std::invalid_argument);
}

TEST(VerifySignEngine, EmptyInputsAndUnsupportedKeys)
{
    VerifySignStd engine;
    // Filler of a plausible length serves as content, signature and key. It is no real signature,
    // so the refusals below have to come before any curve arithmetic.
    const Bytes some(64, 1);
    const PublicKey gost(some);
    // Content, signature and key are left empty one at a time, with the other arguments filled, so
    // each exception belongs to one argument.
    EXPECT_THROW(engine.verifyRawSign({}, some, gost, GOST_R_3410_2001, crypto_pro_param::A, false), std::runtime_error);
    EXPECT_THROW(engine.verifyRawSign(some, {}, gost, GOST_R_3410_2001, crypto_pro_param::A, false), std::runtime_error);
    EXPECT_THROW(engine.verifyRawSign(some, some, PublicKey(), GOST_R_3410_2001, crypto_pro_param::A, false),
                 PublicKeyEmpty);
    // Software verifies no RSA; the empty parameter set of an RSA algorithm is no error.
    const PublicKey rsa(RsaPublicKey{Bytes(128, 0xC1), 65537});
    // The exception has to be the one for a missing function; Gost3410ECParamsEmpty would mean
    // that the GOST check on the parameter set was applied to RSA.
    EXPECT_THROW(engine.verifyRawSign(some, some, rsa, SHA256_WITH_RSA_ENCRYPTION, "", false), FunctionNotImplemented);
    EXPECT_THROW(engine.verifyContentDigest({}, SignerInfo(), false), std::runtime_error);
    // A signer whose signed attributes lack messageDigest fails the content check without an error. (With no
    // signed attributes at all the signature covers the content itself.)
    pkcs9::Attributes contentTypeOnly;
    contentTypeOnly.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
    // The certificate is left empty because the call below is given its key as an argument.
    const SignerInfo undigested(ByteVector{1}, some, contentTypeOnly, GOST_R_3410_2001, GOST_R_3411_1994, X509(),
                                pkcs7::STANDARD);
    EXPECT_FALSE(engine.verifyContentDigest(some, undigested, false));
    // The missing digest already decides the result, so the made-up key and signature lead to
    // false and not to an error.
    EXPECT_FALSE(engine.verifyCmsSign(some, {undigested}, false, gost, crypto_pro_param::A));
}

TEST(VerifySignEngine, SoftwareFactoryRows)
{
    // The factory returns a base pointer; the cast gives null if any other back-end was made.
    EXPECT_NE(std::dynamic_pointer_cast<VerifySignStd>(getVerifySignEngineSoftware("std")), nullptr);
    // Device names, an unknown name and an empty one are all answered alike.
    for (const char* type : {"rutoken", "omt", "bogus", ""})
        EXPECT_THROW(getVerifySignEngineSoftware(type), FunctionNotImplemented) << type;
    // Test builds see no CSP.
    EXPECT_ANY_THROW(getVerifySignEngineSoftware("cryptopro"));
    EXPECT_THROW(getVerifySignEngineSoftware("vipnet"), FunctionNotImplemented);
}

// A device that records what it was asked to verify.
class VerifyingDevice : public StubDevice
{
  public:
    using StubDevice::StubDevice;
    // Records the arguments and returns the preset answer without any check, so the test sees what
    // the engine did to the bytes on the way.
    bool verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                    const AlgorithmId&, std::string_view paramSetOid, bool endian) override
    {
        // The order matters to the test below: 0 is the data, 1 the signature, 2 the public key.
        seen = {data, signature, publicKey};
        // Copied into a string because a view may not outlive the call.
        seenParams = std::string(paramSetOid);
        seenEndian = endian;
        return answer;
    }
    // Only the key and the digest algorithm are kept; data and signature are not recorded.
    bool verifyRsaSign(const ByteVector&, const ByteVector&, const RsaPublicKey& key, const AlgorithmId& digest) override
    {
        seenRsa = key;
        seenDigest = digest;
        return answer;
    }
    std::vector<ByteVector> seen;
    std::string seenParams;
    bool seenEndian = false;
    RsaPublicKey seenRsa;
    AlgorithmId seenDigest;
    // Set to false by the test to show that the engine passes on the device's verdict.
    bool answer = true;
};

TEST(VerifySignEngine, HardwareFactoryForwardsToTheDevice)
{
    EXPECT_THROW(getVerifySignEngineHardware(nullptr), std::invalid_argument);
    for (const char* type : {"rutoken", "vuder5", "jacarta", "vizorel_1", "cryptokenep", "pelmo2key"}) {
        // A new device for each type, so nothing recorded for the previous one can satisfy a
        // check.
        auto device = std::make_shared<VerifyingDevice>("D", DeviceInfo{type, "", 0});
        const auto engine = getVerifySignEngineHardware(device);
        ASSERT_NE(std::dynamic_pointer_cast<VerifySignHwDevice>(engine), nullptr) << type;
        // Key and signature have the same length but different seeds, so an exchange of the two
        // arguments would show in seen.
        const Bytes key = cryptotest::pseudoRandomBytes(64, 2);
        const Bytes signature = cryptotest::pseudoRandomBytes(64, 3);
        // In internet-banking mode the signature and key reach the device as given, the XchA set as A.
        EXPECT_TRUE(engine->verifyRawSign({1, 2}, signature, PublicKey(key), GOST_R_3410_2001, crypto_pro_param::XchA,
                                          true));
        EXPECT_EQ(device->seen, (std::vector<ByteVector>{{1, 2}, signature, key}));
        EXPECT_EQ(device->seenParams, crypto_pro_param::A);
        EXPECT_TRUE(device->seenEndian);
        // Otherwise the halves are exchanged and each coordinate reversed.
        device->answer = false;
        EXPECT_FALSE(engine->verifyRawSign({1}, signature, PublicKey(key), GOST_R_3410_2001, crypto_pro_param::A,
                                           false));
        // The signature a, b arrives as b, a with its bytes untouched, while the key keeps X
        // before Y and each is reversed in place.
        EXPECT_EQ(device->seen[1], swapSignatureHalves(signature));
        EXPECT_EQ(device->seen[2], reverseHalves(key));
        const RsaPublicKey rsa{Bytes(256, 0xC3), 3};
        // Both the content and the signature are one byte: the engine leaves judging them to the
        // device, whose answer is still false. The device gets the bare digest algorithm, SHA256,
        // taken out of the combined identifier.
        EXPECT_FALSE(engine->verifyRawSign({1}, {2}, PublicKey(rsa), SHA256_WITH_RSA_ENCRYPTION, "", false));
        EXPECT_EQ(device->seenRsa, rsa);
        EXPECT_EQ(device->seenDigest, SHA256);
    }
    // Rutoken 2.0 and 2100 hash through the own module, which this process has not got; other devices
    // have no engine.
    for (const char* type : {"rutoken_2", "rutoken_2100"})
        EXPECT_THROW(getVerifySignEngineHardware(std::make_shared<VerifyingDevice>("D", DeviceInfo{type, "", 0})),
                     Pkcs11LoadError)
            << type;
    // Here the type itself is refused, which differs from the load error above for a supported
    // type whose module is absent.
    for (const char* type : {"omt", "zuvovi"})
        EXPECT_THROW(getVerifySignEngineHardware(std::make_shared<VerifyingDevice>("D", DeviceInfo{type, "", 0})), FunctionNotImplemented)
            << type;
}

} // namespace
