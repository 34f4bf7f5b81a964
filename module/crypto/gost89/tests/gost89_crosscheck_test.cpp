// GOST 28147-89 counter mode, cipher feedback, MAC and the block cycle (ECB) against OpenSSL's GOST
// engine, on random data of many lengths, past 1 KiB where CryptoPro key meshing starts. The
// engine's gost89-cnt and gost-mac use the CryptoPro-A set, its gost89 (CFB) cipher set Z, all with
// key meshing; its gost89-cbc uses set Z without meshing and serves to check ECB block by block.
#include <gtest/gtest.h>

#include "modcrypto/gost28147.h"
#include "test_support.h"

using mctest::Bytes;

namespace {

struct Inputs {
    Bytes key, iv, data;
};

Inputs inputs_for(size_t len)
{
    auto seed = static_cast<uint32_t>(1000 + len);
    return {mctest::random_bytes(32, seed), mctest::random_bytes(8, seed + 1), mctest::random_bytes(len, seed + 2)};
}

std::string enc_args(const char* cipher, const Inputs& in, bool decrypt)
{
    return std::string("enc ") + (decrypt ? "-d " : "") + cipher + " -K " + mctest::to_hex(in.key) + " -iv " +
           mctest::to_hex(in.iv);
}

TEST(Gost89CrossCheck, CounterModeMatchesGost89Cnt)
{
    for (size_t len : mctest::crosscheck_lengths()) {
        Inputs in = inputs_for(len);
        Bytes expected = mctest::openssl(enc_args("-gost89-cnt", in, false), in.data);
        gost28147_ctr_ctx* c = gost28147_ctr_alloc();
        ASSERT_EQ(CR_OK, gost28147_ctr_init(c, SBOXS_DEFAULT_3, in.iv.data(), in.key.data(), 1));
        Bytes out(len);
        ASSERT_EQ(CR_OK, gost28147_ctr_crypt(c, in.data.data(), out.data(), static_cast<uint32_t>(len)));
        gost28147_ctr_free(c);
        EXPECT_EQ(mctest::to_hex(expected), mctest::to_hex(out)) << "length " << len;
    }
}

TEST(Gost89CrossCheck, CipherFeedbackMatchesGost89BothWays)
{
    for (size_t len : mctest::crosscheck_lengths()) {
        Inputs in = inputs_for(len);
        Bytes expected = mctest::openssl(enc_args("-gost89", in, false), in.data);
        for (int decrypt : {0, 1}) {
            gost28147_cfb_ctx* c = gost28147_cfb_alloc();
            ASSERT_EQ(CR_OK, gost28147_cfb_init(c, SBOXS_DEFAULT_8, decrypt, in.iv.data(), in.key.data(), 1));
            const Bytes& src = decrypt ? expected : in.data;
            Bytes out(len);
            ASSERT_EQ(CR_OK, gost28147_cfb_crypt(c, src.data(), out.data(), static_cast<uint32_t>(len)));
            gost28147_cfb_free(c);
            EXPECT_EQ(mctest::to_hex(decrypt ? in.data : expected), mctest::to_hex(out))
                << "length " << len << (decrypt ? " decrypt" : " encrypt");
        }
    }
}

TEST(Gost89CrossCheck, MacMatchesGostMac)
{
    for (size_t len : mctest::crosscheck_lengths()) {
        // The engine appends a zero block to messages of 1 to 8 bytes; this MAC does not.
        if (len >= 1 && len <= 8) continue;
        Inputs in = inputs_for(len);
        Bytes expected = mctest::openssl("dgst -binary -mac gost-mac -macopt hexkey:" + mctest::to_hex(in.key), in.data);
        gost28147_mac_ctx* m = gost28147_mac_alloc();
        ASSERT_EQ(CR_OK, gost28147_mac_init(m, SBOXS_DEFAULT_3, in.key.data(), 1));
        ASSERT_EQ(CR_OK, gost28147_mac_update(m, in.data.data(), static_cast<uint32_t>(len)));
        Bytes out(4);
        ASSERT_EQ(CR_OK, gost28147_mac_dofinal(m, out.data()));
        gost28147_mac_free(m);
        EXPECT_EQ(mctest::to_hex(expected), mctest::to_hex(out)) << "length " << len;
    }
}

TEST(Gost89CrossCheck, EcbBlocksMatchGost89CbcChaining)
{
    for (size_t len : mctest::crosscheck_lengths()) {
        if (len % 8 != 0) continue;
        Inputs in = inputs_for(len);
        Bytes cbc = mctest::openssl(enc_args("-gost89-cbc -nopad", in, false), in.data);
        ASSERT_EQ(len, cbc.size());
        // CBC block i is ECB(P_i xor C_(i-1)) with C_(-1) = IV; decryption is D(C_i) xor C_(i-1).
        Bytes chained(len), decrypted(len);
        for (size_t i = 0; i < len; i++) chained[i] = in.data[i] ^ (i < 8 ? in.iv[i] : cbc[i - 8]);
        gost28147_ecb_ctx* enc = gost28147_ecb_alloc();
        gost28147_ecb_ctx* dec = gost28147_ecb_alloc();
        ASSERT_EQ(CR_OK, gost28147_ecb_init(enc, SBOXS_DEFAULT_8, 0, in.key.data()));
        ASSERT_EQ(CR_OK, gost28147_ecb_init(dec, SBOXS_DEFAULT_8, 1, in.key.data()));
        Bytes out(len);
        ASSERT_EQ(CR_OK, gost28147_ecb_crypt(enc, chained.data(), out.data(), static_cast<uint32_t>(len)));
        ASSERT_EQ(CR_OK, gost28147_ecb_crypt(dec, cbc.data(), decrypted.data(), static_cast<uint32_t>(len)));
        for (size_t i = 0; i < len; i++) decrypted[i] ^= (i < 8 ? in.iv[i] : cbc[i - 8]);
        gost28147_ecb_free(enc);
        gost28147_ecb_free(dec);
        EXPECT_EQ(mctest::to_hex(cbc), mctest::to_hex(out)) << "length " << len;
        EXPECT_EQ(mctest::to_hex(in.data), mctest::to_hex(decrypted)) << "length " << len;
    }
}

}  // namespace
