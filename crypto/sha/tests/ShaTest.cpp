#include "crypto/sha/Sha.h"
#include "crypto/testing/OpensslTool.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

using cryptotest::Bytes;
using cryptotest::toHex;

namespace {

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

struct Algorithm {
    const char* oid;
    const char* opensslName;
    std::function<Bytes(const Bytes&)> oneShot;
    size_t size;
};

const Algorithm ALGORITHMS[] = {
    {SHA1_OID, "sha1", sha1, 20},       {SHA224_OID, "sha224", sha224, 28}, {SHA256_OID, "sha256", sha256, 32},
    {SHA384_OID, "sha384", sha384, 48}, {SHA512_OID, "sha512", sha512, 64},
};

const std::string TWO_BLOCK_448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string TWO_BLOCK_896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                                  "klmnopqrlmnopqrsmnopqrstnopqrstu";

// FIPS 180-4 examples (NIST CSRC "Example Algorithms"): "abc", the two-block message of each block size,
// and the empty message.
struct Vector {
    const char* oid;
    std::string message;
    const char* digest;
};
const Vector FIPS_VECTORS[] = {
    {SHA1_OID, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {SHA1_OID, TWO_BLOCK_448, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
    {SHA1_OID, "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    {SHA224_OID, "abc", "23097D223405D8228642A477BDA255B32AADBCE4BDA0B3F7E36C9DA7"},
    {SHA224_OID, TWO_BLOCK_448, "75388B16512776CC5DBA5DA1FD890150B0C6455CB4F58B1952522525"},
    {SHA224_OID, "", "D14A028C2A3A2BC9476102BB288234C415A2B01F828EA62AC5B3E42F"},
    {SHA256_OID, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {SHA256_OID, TWO_BLOCK_448, "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
    {SHA256_OID, "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    {SHA384_OID, "abc",
     "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
    {SHA384_OID, TWO_BLOCK_896,
     "09330C33F71147E83D192FC782CD1B4753111B173B3B05D22FA08086E3B0F712FCC7C71A557E2DB966C3E9FA91746039"},
    {SHA384_OID, "",
     "38B060A751AC96384CD9327EB1B1E36A21FDB71114BE07434C0CC7BF63F6E1DA274EDEBFE76F65FBD51AD2F14898B95B"},
    {SHA512_OID, "abc",
     "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD"
     "454D4423643CE80E2A9AC94FA54CA49F"},
    {SHA512_OID, TWO_BLOCK_896,
     "8E959B75DAE313DA8CF4F72814FC143F8F7779C6EB9F7FA17299AEADB6889018501D289E4900F7E4331B99DEC4B5433A"
     "C7D329EEB6DD26545E96E55B874BE909"},
    {SHA512_OID, "",
     "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D2877EEC2F"
     "63B931BD47417A81A538327AF927DA3E"},
};

TEST(ShaTest, PublishedExamplesThroughBothInterfaces)
{
    for (const auto& v : FIPS_VECTORS) {
        SCOPED_TRACE(std::string(v.oid) + " \"" + v.message + "\"");
        auto engine = getShaEngine(v.oid);
        engine->init();
        engine->update(text(v.message));
        EXPECT_EQ(toHex(engine->doFinal()), v.digest);
        for (const auto& a : ALGORITHMS) {
            if (std::string(a.oid) == v.oid) {
                EXPECT_EQ(toHex(a.oneShot(text(v.message))), v.digest);
            }
        }
    }
}

TEST(ShaTest, EveryFillCountOfTheLastBlockMatchesOpenssl)
{
    // Lengths 0 to 130 leave every fill count of the 64- and 128-byte blocks; OpenSSL hashes them all
    // in one run per algorithm.
    cryptotest::TempDir dir;
    std::vector<Bytes> messages;
    std::string files;
    for (size_t length = 0; length <= 130; ++length) {
        messages.push_back(cryptotest::pseudoRandomBytes(length, uint32_t(length) + 500));
        const auto path = dir.file("m" + std::to_string(length));
        cryptotest::writeFile(path, messages.back());
        files += " '" + path.string() + "'";
    }
    for (const auto& a : ALGORITHMS) {
        std::istringstream lines(cryptotest::run(std::string("openssl dgst -r -") + a.opensslName + files));
        std::string line;
        size_t length = 0;
        for (; std::getline(lines, line); ++length) {
            ASSERT_LT(length, messages.size());
            const Bytes expected = cryptotest::fromHex(line.substr(0, line.find(' ')));
            EXPECT_EQ(toHex(a.oneShot(messages[length])), toHex(expected)) << a.opensslName << " length " << length;
        }
        EXPECT_EQ(length, messages.size()) << a.opensslName;
    }
}

TEST(ShaTest, PiecesOfEverySizeGiveTheOneShotDigest)
{
    const Bytes message = cryptotest::pseudoRandomBytes(450, 3);
    for (const auto& a : ALGORITHMS) {
        const Bytes expected = a.oneShot(message);
        auto engine = getShaEngine(a.oid);
        for (size_t piece = 1; piece <= 200; ++piece) {
            engine->init();
            for (size_t at = 0; at < message.size(); at += piece)
                engine->update(Bytes(message.begin() + long(at), message.begin() + long(std::min(message.size(), at + piece))));
            engine->update({});
            const Bytes digest = engine->doFinal();
            ASSERT_EQ(toHex(digest), toHex(expected)) << a.opensslName << " pieces of " << piece;
            ASSERT_EQ(digest.size(), a.size);
        }
    }
}

TEST(ShaTest, EngineNamesAreExactOidTexts)
{
    const std::map<std::string, size_t> accepted = {
        {SHA1_OID, 20}, {SHA224_OID, 28}, {SHA256_OID, 32}, {SHA384_OID, 48}, {SHA512_OID, 64}};
    for (const auto& [oid, size] : accepted)
        EXPECT_EQ(getShaEngine(oid)->digest({}).size(), size) << oid;
    for (const char* name : {"1.2.643.2.2.9", "SHA-256", "sha256", " 2.16.840.1.101.3.4.2.1",
                             "2.16.840.1.101.3.4.2.1 ", "2.16.840.1.101.3.4.2", ""})
        EXPECT_THROW(getShaEngine(name), UnsupportedShaAlgorithm) << "'" << name << "'";
    EXPECT_STREQ(UnsupportedShaAlgorithm().what(), "Unsupported SHA algorithm");
}

TEST(ShaTest, Sha1StartsTheNextMessageItself)
{
    Sha1 engine;
    engine.init();
    engine.update(text("abc"));
    EXPECT_EQ(toHex(engine.doFinal()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    engine.update(text(TWO_BLOCK_448));
    EXPECT_EQ(toHex(engine.doFinal()), "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
}

TEST(ShaTest, Sha2EnginesHashTheNextMessageAfterInit)
{
    for (const auto& a : ALGORITHMS) {
        auto engine = getShaEngine(a.oid);
        EXPECT_EQ(engine->digest(text("first")), a.oneShot(text("first")));
        engine->init();
        engine->update(text("second"));
        EXPECT_EQ(engine->doFinal(), a.oneShot(text("second"))) << a.opensslName;
    }
}

TEST(ShaTest, UpdateBeforeInitIsRefused)
{
    for (const auto& a : ALGORITHMS)
        EXPECT_THROW(getShaEngine(a.oid)->update(text("x")), std::logic_error) << a.opensslName;
}

} // namespace
