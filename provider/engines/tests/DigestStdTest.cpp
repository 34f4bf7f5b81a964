/*
 * Checks the software digest engine against fixed published values, against command-line tools run
 * on the same bytes, and against itself when a message arrives in pieces. The one-shot digest call
 * and the init, update, doFinal sequence must agree, and init has to come before the other two.
 * The last test asks the factory for a back-end by name and looks at the concrete type or
 * exception that comes out.
 */
#include "provider/engines/DigestStd.h"
#include "crypto/testing/OpensslTool.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

namespace
{

using cryptotest::fromHex;
using cryptotest::reversed;
using cryptotest::toHex;

// The parameter set fixes the substitution tables of the hash, so one message gives unrelated
// digests under the two sets. An expected value holds only with the set it was made with.
const std::string TEST_SET = "1.2.643.2.2.30.0";
const std::string CRYPTOPRO_SET = "1.2.643.2.2.30.1";

ByteVector text(const std::string& s)
{
    return ByteVector(s.begin(), s.end());
}

// RFC 5831, section 7.3, with the test parameter set; H as the RFC prints it (Endian 0).
TEST(DigestStd, PublishedTestSetExamples)
{
    const std::pair<std::string, const char*> examples[] = {
        {"This is message, length=32 bytes",
         "B1C466D37519B82E8319819FF32595E047A28CB6F83EFF1C6916A815A637FFFA"},
        {"Suppose the original message has length = 50 bytes",
         "471ABA57A60A770D3A76130635C1FBEA4EF14DE51F78B4AE57DD893B62F55208"},
    };
    DigestStd engine;
    for (const auto& [message, digest] : examples) {
        EXPECT_EQ(toHex(engine.digest(text(message), GOST_R_3411_1994, ENDIAN_0, TEST_SET)), digest);
        // ENDIAN_1 is the same digest with all its bytes in reverse order: B1 C4 ... FF FA becomes
        // FA FF ... C4 B1.
        EXPECT_EQ(engine.digest(text(message), GOST_R_3411_1994, ENDIAN_1, TEST_SET),
                  reversed(fromHex(digest)));
    }
}

// Each call overwrites the same file, so the data must be passed again for every command. If the
// output has no space, find gives npos and the whole output is returned.
std::string tool(const std::string& command, const cryptotest::TempDir& dir, const ByteVector& data)
{
    cryptotest::writeFile(dir.file("data"), data);
    const std::string out = cryptotest::run(command + " '" + dir.file("data").string() + "'");
    return out.substr(0, out.find(' ')); // "digest file" or "digest *file"
}

TEST(DigestStd, AgreesWithIndependentTools)
{
    const cryptotest::TempDir dir;
    // The variable is set for this one shell command only. The -r option prints the digest first,
    // as the sha*sum tools do, so tool() can cut both the same way.
    const std::string engine = "OPENSSL_CONF='" + cryptotest::engineConfig() + "' openssl dgst -md_gost94 -r";
    const std::pair<AlgorithmId, std::string> sha[] = {{SHA1, "sha1sum"},
                                                       {SHA224, "sha224sum"},
                                                       {SHA256, "sha256sum"},
                                                       {SHA384, "sha384sum"},
                                                       {SHA512, "sha512sum"}};
    DigestStd digest;
    // For the 32-byte GOST block these are no data, a lone byte, one exact block, one byte over,
    // and 31 blocks plus 8 bytes.
    for (std::size_t length : {0, 1, 32, 33, 1000}) {
        SCOPED_TRACE(length);
        const ByteVector data = cryptotest::pseudoRandomBytes(length, static_cast<std::uint32_t>(length) + 5);
        const ByteVector gost = digest.digest(data, GOST_R_3411_1994, ENDIAN_0, CRYPTOPRO_SET);
        // The tool's hex is decoded and encoded again so that the case of its letters does not
        // matter.
        EXPECT_EQ(toHex(gost), toHex(fromHex(tool(engine, dir, data))));
        for (const auto& [algorithm, command] : sha) {
            const ByteVector ours = digest.digest(data, algorithm, ENDIAN_0, "");
            EXPECT_EQ(toHex(ours), toHex(fromHex(tool(command, dir, data)))) << command;
            EXPECT_EQ(digest.digest(data, algorithm, ENDIAN_1, ""), reversed(ours));
        }
    }
}

TEST(DigestStd, PiecesGiveTheWholeAndInitStartsOver)
{
    const ByteVector data = cryptotest::pseudoRandomBytes(300, 9);
    for (const auto& algorithm : {GOST_R_3411_1994, SHA256}) {
        DigestStd engine;
        const ByteVector whole = engine.digest(data, algorithm, ENDIAN_0, CRYPTOPRO_SET);
        engine.init(algorithm, CRYPTOPRO_SET);
        // If these 7 bytes survived the second init, the result would cover 307 bytes and differ
        // from the whole.
        engine.update(ByteVector(data.begin(), data.begin() + 7));
        engine.init(algorithm, CRYPTOPRO_SET); // the first bytes are dropped
        // 100 is no multiple of either block size (3 * 32 + 4, 64 + 36), so a partial block has to
        // be carried into the next update.
        engine.update(ByteVector(data.begin(), data.begin() + 100));
        engine.update(ByteVector(data.begin() + 100, data.end()));
        EXPECT_EQ(engine.doFinal(ENDIAN_0), whole) << algorithm.name();
    }
}

TEST(DigestStd, Refusals)
{
    DigestStd engine;
    EXPECT_THROW(engine.update({1}), UnsupportedAlgorithm); // never initialised: no algorithm at all
    EXPECT_THROW(engine.doFinal(ENDIAN_0), UnsupportedAlgorithm);
    // An unsuitable set and a missing one are told apart by the exception type.
    EXPECT_THROW(engine.init(GOST_R_3411_1994, "1.2.643.2.2.35.1"), Gost3410ECParamsUnsupported);
    EXPECT_THROW(engine.init(GOST_R_3411_1994, ""), Gost3410ECParamsEmpty);
    EXPECT_THROW(engine.init(GOST_R_3411_2012_256, ""), UnsupportedAlgorithm);
    EXPECT_THROW(engine.init(GOST_R_3411_2012_512, ""), UnsupportedAlgorithm);
    EXPECT_THROW(engine.init(SHA256_WITH_RSA_ENCRYPTION, ""), UnsupportedAlgorithm);
    // With no update at all, doFinal gives the digest of the empty message, which still has the
    // full 256 bits.
    DigestStd fresh;
    fresh.init(GOST_R_3411_1994, TEST_SET);
    EXPECT_EQ(fresh.doFinal(ENDIAN_0).size(), 32u);
}

TEST(DigestEngineFactory, BackEndsByCryptoType)
{
    EXPECT_NE(std::dynamic_pointer_cast<DigestStd>(getDigestEngine("std")), nullptr);
    for (const char* type :
         {"rutoken", "signalcom", "omt", ""})
        EXPECT_THROW(getDigestEngine(type), FunctionNotImplemented) << type;
    // This name is recognised, so the failure is a different one: the provider cannot be loaded
    // where the test runs.
    EXPECT_THROW(getDigestEngine("cryptopro"), CryptoProCSPLoadError);
}

} // namespace
