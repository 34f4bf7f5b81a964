// ECDSA verification: the deterministic signatures of RFC 6979 appendix A.2 on the NIST curves
// (public keys derived with Python's cryptography package), and the length and padding rules.
#include <gtest/gtest.h>

#include <memory>

#include "modcrypto/ecdsa.h"
#include "test_util.h"

namespace {

struct Key {
    const ecdsa_params *params;
    const char *d, *x, *y;
};

const Key kP192 = {&ECDSA_DEFAULT_PARAMS_2, "6FAB034934E4C0FC9AE67F5B5659A9D7D1FEFD187EE09FD4",
                   "AC2C77F529F91689FEA0EA5EFEC7F210D8EEA0B9E047ED56", "3BC723E57670BD4887EBC732C523063D0A7C957BC97C1C43"};
const Key kP224 = {&ECDSA_DEFAULT_PARAMS_3, "F220266E1105BFE3083E03EC7A3A654651F45E37167E88600BF257C1",
                   "00CF08DA5AD719E42707FA431292DEA11244D64FC51610D94B130D6C",
                   "EEAB6F3DEBE455E3DBF85416F7030CBD94F34F2D6F232C69F3C1385A"};
const Key kP256 = {&ECDSA_DEFAULT_PARAMS_4, "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
                   "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6",
                   "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"};
const Key kP384 = {&ECDSA_DEFAULT_PARAMS_5,
                   "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5",
                   "EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13",
                   "8015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720"};
const Key kP521 = {&ECDSA_DEFAULT_PARAMS_6,
                   "00FAD06DAA62BA3B25D2FB40133DA757205DE67F5BB0018FEE8C86E1B68C7E75CAA896EB32F1F47C70855836A6D16FCC1466F6D8FBEC67DB89EC0C08B0E996B83538",
                   "01894550D0785932E00EAA23B694F213F8C3121F86DC97A04E5A7167DB4E5BCD371123D46E45DB6B5D5370A7F20FB633155D38FFA16D2BD761DCAC474B9A2F5023A4",
                   "00493101C962CD4D2FDDF782285E64584139C2F91B47F87FF82354D6630F746A28A0DB25741B5B34A828008B22ACC23F924FAAFBD4D33F81EA66956DFEAA2BFDFCF5"};

// Hashes of the messages "sample" and "test".
const char *kSampleSha1 = "8151325DCDBAE9E0FF95F9F9658432DBEDFDB209";
const char *kSampleSha256 = "AF2BDBE1AA9B6EC1E2ADE1D694F41FC71A831D0268E9891562113D8A62ADD1BF";
const char *kTestSha512 = "EE26B0DD4AF7E749AA1A8EE3C10AE9923F618980772E473F8819A5D4940E0DB27AC185F8A0E1D5F84F88BC887FD67B143732C304CC5FA9AD8E6F57F50028A8FF";

struct Vector {
    const Key *key;
    const char *hash, *r, *s;
};

// RFC 6979, A.2.3 to A.2.7.
const Vector kVectors[] = {
    {&kP192, kSampleSha256, "4B0B8CE98A92866A2820E20AA6B75B56382E0F9BFD5ECB55", "CCDB006926EA9565CBADC840829D8C384E06DE1F1E381B85"},
    {&kP192, kTestSha512, "FE4F4AE86A58B6507946715934FE2D8FF9D95B6B098FE739", "74CF5605C98FBA0E1EF34D4B5A1577A7DCF59457CAE52290"},
    {&kP224, kSampleSha256, "61AA3DA010E8E8406C656BC477A7A7189895E7E840CDFE8FF42307BA", "BC814050DAB5D23770879494F9E0A680DC1AF7161991BDE692B10101"},
    {&kP224, kTestSha512, "049F050477C5ADD858CAC56208394B5A55BAEBBE887FDF765047C17C", "077EB13E7005929CEFA3CD0403C7CDCC077ADF4E44F3C41B2F60ECFF"},
    {&kP256, kSampleSha256, "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716", "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
    {&kP256, kTestSha512, "461D93F31B6540894788FD206C07CFA0CC35F46FA3C91816FFF1040AD1581A04", "39AF9F15DE0DB8D97E72719C74820D304CE5226E32DEDAE67519E840D1194E55"},
    {&kP384, kSampleSha1, "EC748D839243D6FBEF4FC5C4859A7DFFD7F3ABDDF72014540C16D73309834FA37B9BA002899F6FDA3A4A9386790D4EB2", "A3BCFA947BEEF4732BF247AC17F71676CB31A847B9FF0CBC9C9ED4C1A5B3FACF26F49CA031D4857570CCB5CA4424A443"},
    {&kP384, kSampleSha256, "21B13D1E013C7FA1392D03C5F99AF8B30C570C6F98D4EA8E354B63A21D3DAA33BDE1E888E63355D92FA2B3C36D8FB2CD", "F3AA443FB107745BF4BD77CB3891674632068A10CA67E3D45DB2266FA7D1FEEBEFDC63ECCD1AC42EC0CB8668A4FA0AB0"},
    {&kP384, kTestSha512, "A0D5D090C9980FAF3C2CE57B7AE951D31977DD11C775D314AF55F76C676447D06FB6495CD21B4B6E340FC236584FB277", "976984E59B4C77B0E8E4460DCA3D9F20E07B9BB1F63BEEFAF576F6B2E8B224634A2092CD3792E0159AD9CEE37659C736"},
    {&kP521, kSampleSha256,
     "01511BB4D675114FE266FC4372B87682BAECC01D3CC62CF2303C92B3526012659D16876E25C7C1E57648F23B73564D67F61C6F14D527D54972810421E7D87589E1A7",
     "004A171143A83163D6DF460AAF61522695F207A58B95C0644D87E52AA1A347916E4F7A72930B1BC06DBE22CE3F58264AFD23704CBB63B29B931F7DE6C9D949A7ECFC"},
    {&kP521, kTestSha512,
     "013E99020ABF5CEE7525D16B69B229652AB6BDF2AFFCAEF38773B4B7D08725F10CDB93482FDCC54EDCEE91ECA4166B2A7C6265EF0CE2BD7051B7CEF945BABD47EE6D",
     "01FBD0013C674AA79CB39849527916CE301C66EA7CE8B80682786AD60F98F7E78A19CA69EFF5C57400E3B3A0AD66CE0978214D13BAF4E9AC60752F7B155E2DE4DCE3"},
};

struct Deleter {
    void operator()(ecdsa_ctx *c) const { ec_dsa_free(c); }
};
using Ctx = std::unique_ptr<ecdsa_ctx, Deleter>;

int signLen(const ecdsa_params *p)
{
    int len = 0;
    EXPECT_EQ(ec_dsa_params_get_sign_len(p, &len), 0);
    return len;
}

TEST(Ecdsa, Rfc6979Vectors)
{
    Ctx ctx(ec_dsa_alloc());
    for (const auto &v : kVectors) {
        SCOPED_TRACE(v.r);
        const int L = signLen(v.key->params) / 2;
        Bytes X = hexBytes(v.key->x, ECDSA_FIELD_BYTES), Y = hexBytes(v.key->y, ECDSA_FIELD_BYTES);
        Bytes d = hexBytes(v.key->d, ECDSA_FIELD_BYTES), gx(ECDSA_FIELD_BYTES, 0xAA), gy(ECDSA_FIELD_BYTES, 0xAA);
        ASSERT_EQ(ec_dsa_get_public_by_private(v.key->params, d.data(), gx.data(), gy.data()), 0);
        EXPECT_EQ(gx, X);
        EXPECT_EQ(gy, Y);
        ASSERT_EQ(ec_dsa_init_verify(ctx.get(), v.key->params, X.data(), Y.data()), 0);
        Bytes hash = hexBytes(v.hash), sig = concat(hexBytes(v.r, L), hexBytes(v.s, L));
        EXPECT_EQ(ec_dsa_verify(ctx.get(), hash.data(), (int)hash.size(), sig.data(), (int)sig.size()), 0);
        Bytes bad = sig;
        bad[L + 3] ^= 0x40;
        EXPECT_EQ(ec_dsa_verify(ctx.get(), hash.data(), (int)hash.size(), bad.data(), (int)bad.size()), CR_ERR_SIGNATURE);
        // with the comb of G
        ecdsa_opt_data *optG = nullptr;
        ASSERT_EQ(ec_dsa_params_opt_data_create(&optG, v.key->params, 7), 0);
        EXPECT_EQ(ec_dsa_opt_verify(ctx.get(), optG, nullptr, hash.data(), (int)hash.size(), sig.data(), (int)sig.size()), 0);
        ec_dsa_opt_data_destroy(optG);
    }
}

TEST(Ecdsa, SignatureLengthsAndPadding)
{
    EXPECT_EQ(signLen(&ECDSA_DEFAULT_PARAMS_1), 48);
    EXPECT_EQ(signLen(&ECDSA_DEFAULT_PARAMS_2), 48);
    EXPECT_EQ(signLen(&ECDSA_DEFAULT_PARAMS_3), 56);
    EXPECT_EQ(signLen(&ECDSA_DEFAULT_PARAMS_4), 64);
    EXPECT_EQ(signLen(&ECDSA_DEFAULT_PARAMS_5), 96);
    EXPECT_EQ(signLen(&ECDSA_DEFAULT_PARAMS_6), 132);

    const Vector &v = kVectors[4]; // P-256, SHA-256 of "sample"
    Ctx ctx(ec_dsa_alloc());
    // whatever stands before the value in a 72-byte field is ignored
    Bytes X = hexBytes(v.key->x, ECDSA_FIELD_BYTES), Y = hexBytes(v.key->y, ECDSA_FIELD_BYTES);
    std::fill(X.begin(), X.begin() + 40, 0x5A);
    ASSERT_EQ(ec_dsa_init_verify(ctx.get(), v.key->params, X.data(), Y.data()), 0);
    Bytes hash = hexBytes(v.hash), r = hexBytes(v.r, 32), s = hexBytes(v.s, 32);
    Bytes padded = concat(concat(Bytes(4, 0), r), concat(Bytes(4, 0), s));
    EXPECT_EQ(ec_dsa_verify(ctx.get(), hash.data(), 32, padded.data(), 72), 0);
    padded[37] = 1; // padding of the second half
    EXPECT_EQ(ec_dsa_verify(ctx.get(), hash.data(), 32, padded.data(), 72), CR_ERR_SIGNATURE);
    Bytes sig = concat(r, s);
    EXPECT_EQ(ec_dsa_verify(ctx.get(), hash.data(), 32, sig.data(), 63), CR_ERR_SIGNATURE);
    EXPECT_EQ(ec_dsa_verify(ctx.get(), hash.data(), 32, sig.data(), 62), CR_ERR_SIGNATURE);
    // a longer hash is cut to the order's length (the SHA-256 value followed by anything)
    Bytes longHash = concat(hash, Bytes(32, 0x77));
    EXPECT_EQ(ec_dsa_verify(ctx.get(), longHash.data(), 64, sig.data(), 64), 0);
    // r = 0 and s = q are out of range
    Bytes q(32);
    int_to_bytes(v.key->params->q, v.key->params->n, q.data(), 32);
    EXPECT_EQ(ec_dsa_verify(ctx.get(), hash.data(), 32, concat(Bytes(32, 0), s).data(), 64), CR_ERR_SIGNATURE);
    EXPECT_EQ(ec_dsa_verify(ctx.get(), hash.data(), 32, concat(r, q).data(), 64), CR_ERR_SIGNATURE);
}

TEST(Ecdsa, PublicKeyChecks)
{
    const Key &k = kP256;
    Ctx ctx(ec_dsa_alloc());
    Bytes X = hexBytes(k.x, ECDSA_FIELD_BYTES), Y = hexBytes(k.y, ECDSA_FIELD_BYTES), p(ECDSA_FIELD_BYTES, 0),
          zero(ECDSA_FIELD_BYTES, 0);
    int_to_bytes(k.params->p, k.params->n, p.data() + 40, 32);
    EXPECT_EQ(ec_dsa_init_verify(ctx.get(), k.params, p.data(), Y.data()), CR_ERR_ECDSA_PUB_X);
    EXPECT_EQ(ec_dsa_init_verify(ctx.get(), k.params, X.data(), zero.data()), CR_ERR_ECDSA_PUB_Y);
    Bytes off = Y;
    off[71] ^= 2;
    EXPECT_EQ(ec_dsa_init_verify(ctx.get(), k.params, X.data(), off.data()), CR_ERR_ECDSA_PUB_CURVE);
    Bytes hash(32, 1), sig(64, 1);
    EXPECT_EQ(ec_dsa_verify(ctx.get(), hash.data(), 32, sig.data(), 64), CR_ERR_BAD_OBJECT);
    ecdsa_opt_data *opt = nullptr;
    EXPECT_EQ(ec_dsa_publickey_opt_data_create(&opt, k.params, X.data(), off.data(), 3), CR_ERR_ECDSA_PUB_Y);
    Bytes d(ECDSA_FIELD_BYTES, 0), gx(ECDSA_FIELD_BYTES), gy(ECDSA_FIELD_BYTES);
    EXPECT_EQ(ec_dsa_get_public_by_private(k.params, d.data(), gx.data(), gy.data()), CR_ERR_PRIVKEY_RANGE);
    // a context moves from a small curve to P-521 and back
    ASSERT_EQ(ec_dsa_init_verify(ctx.get(), kP192.params, hexBytes(kP192.x, 72).data(), hexBytes(kP192.y, 72).data()), 0);
    ASSERT_EQ(ec_dsa_init_verify(ctx.get(), kP521.params, hexBytes(kP521.x, 72).data(), hexBytes(kP521.y, 72).data()), 0);
    const Vector &v = kVectors[9];
    Bytes h = hexBytes(v.hash), s = concat(hexBytes(v.r, 66), hexBytes(v.s, 66));
    EXPECT_EQ(ec_dsa_verify(ctx.get(), h.data(), (int)h.size(), s.data(), (int)s.size()), 0);
}

} // namespace
