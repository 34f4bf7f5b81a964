#include "crypto/gost/CoreCodes.h"
#include "crypto/gost/Gost28147CTR.h"
#include "crypto/gost/Gost28147MAC.h"
#include "crypto/gost/Gost28147Params.h"
#include "crypto/gost/IcryptoErrors.h"
#include "crypto/testing/OpensslTool.h"

#include <gtest/gtest.h>

#include <memory>

using namespace icrypto;
using cryptotest::Bytes;
using cryptotest::toHex;

namespace {

// Runs the engine's counter mode (no key meshing below 1 KiB) over the data.
Bytes engineCtr(const char* cipher, const Bytes& key, const Bytes& iv, const Bytes& data)
{
    cryptotest::TempDir dir;
    cryptotest::writeFile(dir.file("in"), data);
    cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() + "' openssl enc -" + cipher + " -K " +
                    toHex(key) + " -iv " + toHex(iv) + " -in '" + dir.file("in").string() + "' -out '" +
                    dir.file("out").string() + "'");
    return cryptotest::readFile(dir.file("out"));
}

Bytes engineMac(const char* mac, const Bytes& key, const Bytes& data)
{
    cryptotest::TempDir dir;
    cryptotest::writeFile(dir.file("in"), data);
    const std::string out = cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() + "' openssl dgst -mac " +
                                            mac + " -macopt hexkey:" + toHex(key) + " '" +
                                            dir.file("in").string() + "'");
    return cryptotest::fromHex(out.substr(out.rfind("= ") + 2));
}

Bytes macOf(gost28147_params_id_t set, const Bytes& key, const Bytes& data)
{
    const Gost28147Params params(set);
    Gost28147MAC mac(params, key);
    mac.update(data);
    return mac.dofinal();
}

// The engine's names for the two S-box sets it offers in counter mode and MAC.
struct EngineSet {
    gost28147_params_id_t set;
    const char* cipher;
    const char* mac;
};
const EngineSet ENGINE_SETS[] = {
    {GOST28147_PARAMS_CRYPTOPRO_A, "gost89-cnt", "gost-mac"},
    {GOST28147_PARAMS_TC26_Z, "gost89-cnt-12", "gost-mac-12"},
};

TEST(Gost28147ParamsTest, InitDefaultAcceptsTheEightSetsOnly)
{
    std::unique_ptr<gost28147_params, void (*)(gost28147_params*)> params(gost28147_params_alloc(),
                                                                          gost28147_params_free);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->state, 0u);
    for (int id = 0; id <= 7; ++id)
        EXPECT_EQ(gost28147_params_init_default(params.get(), gost28147_params_id_t(id)), CORE_OK) << id;
    EXPECT_EQ(params->state, 1u);
    EXPECT_EQ(gost28147_params_init_default(params.get(), gost28147_params_id_t(8)), CORE_UNKNOWN_PARAMS);
    EXPECT_EQ(gost28147_params_init_default(params.get(), gost28147_params_id_t(-1)), CORE_UNKNOWN_PARAMS);
    EXPECT_EQ(gost28147_params_init_default(nullptr, GOST28147_PARAMS_TEST), CORE_BAD_TAG);
    EXPECT_THROW(Gost28147Params(gost28147_params_id_t(8)), icrypto::Gost3410ECParamsUnknown);
}

TEST(Gost28147ParamsTest, TablesFoldSubstitutionAndRotationForTheTc26Set)
{
    // RFC 8891, section 4.1: pi'_0 .. pi'_7, row i substituting the i-th least significant nibble.
    const uint8_t rows[8][16] = {
        {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
        {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
        {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
        {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
        {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
        {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
        {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
        {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2},
    };
    const Gost28147Params params(GOST28147_PARAMS_TC26_Z);
    const auto& t = params.get()->tables;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t lo = i & 15, hi = i >> 4;
        const uint32_t c2 = uint32_t(rows[5][hi]) << 4 | rows[4][lo];
        ASSERT_EQ(t[0][i], (uint32_t(rows[1][hi]) << 4 | rows[0][lo]) << 11) << i;
        ASSERT_EQ(t[1][i], (uint32_t(rows[3][hi]) << 4 | rows[2][lo]) << 19) << i;
        ASSERT_EQ(t[2][i], c2 << 27 | c2 >> 5) << i;
        ASSERT_EQ(t[3][i], ((uint32_t(rows[7][hi]) << 4 | rows[6][lo]) << 3) & 0x7F8) << i;
    }
}

TEST(Gost28147CtrTest, MatchesTheEngineBelowOneKibibyte)
{
    uint32_t seed = 1;
    for (const auto& engine : ENGINE_SETS) {
        const Gost28147Params params(engine.set);
        for (size_t length : {1, 7, 8, 23, 24, 25, 100, 511, 1023}) {
            SCOPED_TRACE(std::string(engine.cipher) + " length " + std::to_string(length));
            const Bytes key = cryptotest::pseudoRandomBytes(32, ++seed);
            const Bytes iv = cryptotest::pseudoRandomBytes(8, ++seed);
            const Bytes data = cryptotest::pseudoRandomBytes(length, ++seed);
            Gost28147CTR ctr(params, iv, key);
            EXPECT_EQ(toHex(ctr.crypt(data)), toHex(engineCtr(engine.cipher, key, iv, data)));
        }
    }
}

// One block encrypted by the engine under a named cipher parameter set: the first block of its
// CFB mode over zero bytes is E(IV).
Bytes engineBlock(const std::string& paramSet, const Bytes& key, const Bytes& block)
{
    cryptotest::TempDir dir;
    cryptotest::writeFile(dir.file("engine.cnf"), cryptotest::readFile(cryptotest::engineConfig()));
    const std::string line = "CRYPT_PARAMS = " + paramSet + "\n";
    Bytes config = cryptotest::readFile(dir.file("engine.cnf"));
    config.insert(config.end(), line.begin(), line.end());
    cryptotest::writeFile(dir.file("engine.cnf"), config);
    cryptotest::writeFile(dir.file("zero"), Bytes(8));
    cryptotest::run("OPENSSL_CONF='" + dir.file("engine.cnf").string() + "' openssl enc -gost89 -K " + toHex(key) +
                    " -iv " + toHex(block) + " -in '" + dir.file("zero").string() + "' -out '" +
                    dir.file("out").string() + "'");
    return cryptotest::readFile(dir.file("out"));
}

TEST(Gost28147CtrTest, FirstGammaBlockUnderEveryCipherSetMatchesTheEngine)
{
    // The first gamma block is E(advance(E(IV))); the engine's block cipher gives both encryptions.
    // Sets 0 and 6 (hash sets) are pinned by the hash tests, set 7 by the gost89-cnt-12 check above.
    const std::pair<gost28147_params_id_t, const char*> sets[] = {
        {GOST28147_PARAMS_TEST, "id-Gost28147-89-TestParamSet"},
        {GOST28147_PARAMS_CRYPTOPRO_A, "id-Gost28147-89-CryptoPro-A-ParamSet"},
        {GOST28147_PARAMS_CRYPTOPRO_B, "id-Gost28147-89-CryptoPro-B-ParamSet"},
        {GOST28147_PARAMS_CRYPTOPRO_C, "id-Gost28147-89-CryptoPro-C-ParamSet"},
        {GOST28147_PARAMS_CRYPTOPRO_D, "id-Gost28147-89-CryptoPro-D-ParamSet"},
    };
    const Bytes key = cryptotest::pseudoRandomBytes(32, 40);
    const Bytes iv = cryptotest::pseudoRandomBytes(8, 41);
    for (const auto& [set, name] : sets) {
        Bytes counter = engineBlock(name, key, iv);
        uint32_t words[6] = {0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i)
            words[4 + i / 4] |= uint32_t(counter[size_t(i)]) << (8 * (i % 4));
        ctr_inc_feed(words);
        for (int i = 0; i < 8; ++i)
            counter[size_t(i)] = uint8_t(words[i / 4] >> (8 * (i % 4)));
        const Gost28147Params params(set);
        Gost28147CTR ctr(params, iv, key);
        EXPECT_EQ(toHex(ctr.crypt(Bytes(8))), toHex(engineBlock(name, key, counter))) << name;
    }
}

TEST(Gost28147CtrTest, PiecesContinueTheGammaStream)
{
    const Gost28147Params params(GOST28147_PARAMS_CRYPTOPRO_A);
    const Bytes key = cryptotest::pseudoRandomBytes(32, 7);
    const Bytes iv = cryptotest::pseudoRandomBytes(8, 8);
    const Bytes data = cryptotest::pseudoRandomBytes(24 * 9 + 5, 9);
    Gost28147CTR whole(params, iv, key);
    const Bytes expected = whole.crypt(data);
    for (size_t piece : {1, 23, 24, 25}) {
        Gost28147CTR split(params, iv, key);
        Bytes out;
        for (size_t at = 0; at < data.size(); at += piece) {
            const Bytes part(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + piece)));
            const Bytes enc = split.crypt(part);
            out.insert(out.end(), enc.begin(), enc.end());
        }
        EXPECT_EQ(toHex(out), toHex(expected)) << "pieces of " << piece;
    }
    Gost28147CTR empty(params, iv, key);
    EXPECT_TRUE(empty.crypt({}).empty());
    EXPECT_EQ(toHex(empty.crypt(data)), toHex(expected));
}

TEST(Gost28147CtrTest, EncryptTwiceGivesTheDataBack)
{
    const Bytes key = cryptotest::pseudoRandomBytes(32, 11);
    const Bytes iv = cryptotest::pseudoRandomBytes(8, 12);
    const Bytes data = cryptotest::pseudoRandomBytes(77, 13);
    const Bytes once = encrypt(data, iv, key);
    EXPECT_NE(once, data);
    EXPECT_EQ(encrypt(once, iv, key), data);
}

TEST(Gost28147CtrTest, ShortKeyOrVectorIsRefused)
{
    const Gost28147Params params(GOST28147_PARAMS_CRYPTOPRO_A);
    EXPECT_THROW(Gost28147CTR(params, Bytes(7), Bytes(32)), icrypto::Gost28147CTRError);
    EXPECT_THROW(Gost28147CTR(params, Bytes(8), Bytes(31)), icrypto::Gost28147CTRError);
    EXPECT_THROW(encrypt(Bytes(10), Bytes(8), Bytes()), icrypto::Gost28147CTRError);
    EXPECT_THROW(Gost28147MAC(params, Bytes(31)), icrypto::Gost28147MACError);
}

TEST(Gost28147CtrTest, ProceduralCodes)
{
    std::unique_ptr<gost28147_params, void (*)(gost28147_params*)> params(gost28147_params_alloc(),
                                                                          gost28147_params_free);
    std::unique_ptr<gost28147_ctr_ctx, void (*)(gost28147_ctr_ctx*)> ctx(ctr_alloc(), ctr_free);
    uint8_t key[32] = {1}, iv[8] = {2}, buffer[64] = {};

    EXPECT_EQ(ctr_crypt(ctx.get(), buffer, buffer, 8), CORE_NOT_READY);
    EXPECT_EQ(ctr_init(ctx.get(), params.get(), iv, key), CORE_NOT_READY); // tables not filled yet
    ASSERT_EQ(gost28147_params_init_default(params.get(), GOST28147_PARAMS_CRYPTOPRO_A), CORE_OK);
    EXPECT_EQ(ctr_init(ctx.get(), reinterpret_cast<gost28147_params*>(ctx.get()), iv, key), CORE_BAD_TAG);
    EXPECT_EQ(ctr_init(reinterpret_cast<gost28147_ctr_ctx*>(params.get()), params.get(), iv, key), CORE_BAD_TAG);
    ASSERT_EQ(ctr_init(ctx.get(), params.get(), iv, key), CORE_OK);

    EXPECT_EQ(ctr_crypt(ctx.get(), buffer, buffer + 4, 8), CORE_OVERLAP);
    EXPECT_EQ(ctr_crypt(ctx.get(), buffer + 4, buffer, 8), CORE_OVERLAP);
    EXPECT_EQ(toHex(Bytes(buffer, buffer + 64)), toHex(Bytes(64))) << "a refused call changes nothing";
    EXPECT_EQ(ctr_crypt(ctx.get(), buffer, buffer + 8, 8), CORE_OK) << "adjacent ranges do not overlap";
    EXPECT_EQ(ctr_crypt(ctx.get(), buffer, buffer, 16), CORE_OK) << "in place";
    EXPECT_EQ(ctr_crypt(ctx.get(), buffer, buffer, 0), CORE_OK);
    EXPECT_EQ(ctr_crypt(ctx.get(), buffer, buffer, -5), CORE_OK);
    EXPECT_EQ(ctr_crypt(reinterpret_cast<gost28147_ctr_ctx*>(params.get()), buffer, buffer, 8), CORE_BAD_TAG);
}

TEST(Gost28147CtrTest, CounterAdvancesByTheGostConstants)
{
    // N1 grows by 0x01010101 modulo 2^32; N2 by 0x01010104 modulo 2^32 - 1.
    uint32_t counters[6] = {0, 0, 0, 0, 0xFEFEFEFF, 0xFEFEFEFC};
    ctr_inc_feed(counters);
    // 0xFEFEFEFC + 0x01010104 carries out of 32 bits: N2 becomes 0 + 1.
    const uint32_t expected[6] = {0x00000000, 0x00000001, 0x01010101, 0x01010105, 0x02020202, 0x02020209};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(counters[i], expected[i]) << i;
    uint32_t wrap[6] = {0, 0, 0, 0, 0, 0xFFFFFFFE};
    ctr_inc_feed(wrap);
    EXPECT_EQ(wrap[1], 0x01010103u) << "0xFFFFFFFE + 0x01010104 carries out, and the carry comes back as 1";
}

TEST(Gost28147MacTest, MatchesTheEngineFromNineBytesOn)
{
    // The engine appends a zero block to messages of 1 to 8 bytes; this MAC does not (see below).
    uint32_t seed = 100;
    for (const auto& engine : ENGINE_SETS) {
        for (size_t length : {0, 9, 15, 16, 17, 64, 100, 1000, 1023}) {
            SCOPED_TRACE(std::string(engine.mac) + " length " + std::to_string(length));
            const Bytes key = cryptotest::pseudoRandomBytes(32, ++seed);
            const Bytes data = cryptotest::pseudoRandomBytes(length, ++seed);
            EXPECT_EQ(toHex(macOf(engine.set, key, data)), toHex(engineMac(engine.mac, key, data)));
        }
    }
}

TEST(Gost28147MacTest, ShortMessagesGetNoExtraBlock)
{
    // What the engine computes for 1..8 bytes is this MAC over the message zero-padded to one block
    // followed by a whole zero block; without that block the result differs.
    const Bytes key = cryptotest::pseudoRandomBytes(32, 200);
    for (size_t length : {1, 5, 8}) {
        const Bytes data = cryptotest::pseudoRandomBytes(length, 200 + unsigned(length));
        Bytes padded = data;
        padded.resize(16, 0);
        const Bytes engine = engineMac("gost-mac", key, data);
        EXPECT_EQ(toHex(macOf(GOST28147_PARAMS_CRYPTOPRO_A, key, padded)), toHex(engine)) << length;
        EXPECT_NE(toHex(macOf(GOST28147_PARAMS_CRYPTOPRO_A, key, data)), toHex(engine)) << length;
    }
}

TEST(Gost28147MacTest, FinishResetsForTheNextMessage)
{
    const Gost28147Params params(GOST28147_PARAMS_CRYPTOPRO_A);
    const Bytes key = cryptotest::pseudoRandomBytes(32, 300);
    const Bytes data = cryptotest::pseudoRandomBytes(45, 301);
    Gost28147MAC mac(params, key);
    EXPECT_EQ(toHex(mac.dofinal()), "00000000") << "empty message";
    mac.update(data);
    const Bytes first = mac.dofinal();
    EXPECT_EQ(toHex(mac.dofinal()), "00000000") << "second finish in a row";
    for (size_t piece : {1, 3, 8, 13}) {
        for (size_t at = 0; at < data.size(); at += piece)
            mac.update(Bytes(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + piece))));
        EXPECT_EQ(toHex(mac.dofinal()), toHex(first)) << "pieces of " << piece;
    }
}

TEST(Gost28147MacTest, ProceduralCodes)
{
    const Gost28147Params params(GOST28147_PARAMS_CRYPTOPRO_A);
    std::unique_ptr<gost28147_mac_ctx, void (*)(gost28147_mac_ctx*)> ctx(mac_alloc(), mac_free);
    uint8_t key[32] = {}, out[4];
    EXPECT_EQ(mac_update(ctx.get(), key, 4), CORE_NOT_READY);
    EXPECT_EQ(mac_dofinal(ctx.get(), out), CORE_NOT_READY);
    EXPECT_EQ(mac_init(ctx.get(), reinterpret_cast<gost28147_params*>(ctx.get()), key), CORE_BAD_TAG);
    ASSERT_EQ(mac_init(ctx.get(), params.get(), key), CORE_OK);
    EXPECT_EQ(mac_update(reinterpret_cast<gost28147_mac_ctx*>(params.get()), key, 4), CORE_BAD_TAG);
    EXPECT_EQ(mac_update(ctx.get(), key, 4), CORE_OK);
    EXPECT_EQ(mac_dofinal(ctx.get(), out), CORE_OK);
}

} // namespace
