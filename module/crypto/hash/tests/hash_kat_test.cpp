// Published known answers for every hash family, through the digest object.
//   SHA-1, SHA-2: FIPS 180-4 examples (NIST CSRC "Examples with Intermediate Values") and the
//                 million-'a' message of FIPS 180-2 appendix.
//   SHA-3:        FIPS 202 examples (NIST CSRC SHA3-*_Msg0, _Msg5) and common "abc" values.
//   MD2, MD5:     the test suites of RFC 1319 and RFC 1321, appendix A.5.
//   GOST R 34.11-94: RFC 5831 section 7.3 (test parameter set); CryptoPro set values as printed in
//                 RFC 4357-era test lists and by OpenSSL's GOST engine; digest object byte order.
//   GOST R 34.11-2012: RFC 6986 section 10 (M1, M2), printed there most significant byte first.
#include <gtest/gtest.h>

#include <algorithm>

#include "hash_cases.h"

using mctest::Bytes;
using mctest::HashAlg;

namespace {

const HashAlg kSha1{"SHA-1", CR_ALG_SHA1, 0}, kSha224{"SHA-224", CR_ALG_SHA224, 0},
    kSha256{"SHA-256", CR_ALG_SHA256, 0}, kSha384{"SHA-384", CR_ALG_SHA384, 0}, kSha512{"SHA-512", CR_ALG_SHA512, 0},
    kSha3_224{"SHA3-224", CR_ALG_SHA3, CR_PARAM_SHA3_224}, kSha3_256{"SHA3-256", CR_ALG_SHA3, CR_PARAM_SHA3_256},
    kSha3_384{"SHA3-384", CR_ALG_SHA3, CR_PARAM_SHA3_384}, kSha3_512{"SHA3-512", CR_ALG_SHA3, CR_PARAM_SHA3_512},
    kMd2{"MD2", CR_ALG_MD2, 0}, kMd5{"MD5", CR_ALG_MD5, 0},
    kGost94Test{"GOST94-test", CR_ALG_GOST3411_94, CR_PARAM_SBOX_R3411_TEST},
    kGost94Pro{"GOST94-CryptoPro", CR_ALG_GOST3411_94, CR_PARAM_SBOX_R3411_CRYPTOPRO},
    kStreebog256{"Streebog-256", CR_ALG_GOST3411_2012, CR_PARAM_STREEBOG_256},
    kStreebog512{"Streebog-512", CR_ALG_GOST3411_2012, CR_PARAM_STREEBOG_512};

const char* const kTwoBlock = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char* const kTwoBlock1024 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const char* const kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const char* const kDigits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

struct Kat {
    HashAlg alg;
    std::string message;
    const char* expected;
};

std::string million_a() { return std::string(1000000, 'a'); }

std::vector<Kat> kats()
{
    return {
        {kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {kSha1, kTwoBlock, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {kSha1, million_a(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {kSha224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {kSha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {kSha224, kTwoBlock, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {kSha256, kTwoBlock, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {kSha256, million_a(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {kSha384, "", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {kSha384, "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {kSha384, kTwoBlock1024,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {kSha512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {kSha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {kSha512, kTwoBlock1024,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {kSha512, million_a(),
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
        {kSha3_224, "", "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
        {kSha3_256, "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
        {kSha3_384, "", "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004"},
        {kSha3_512, "",
         "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"},
        {kSha3_224, "abc", "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
        {kSha3_256, "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
        {kSha3_384, "abc", "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
        {kSha3_512, "abc",
         "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
        {kSha3_256, million_a(), "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"},
        {kMd2, "", "8350e5a3e24c153df2275c9f80692773"},
        {kMd2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {kMd2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {kMd2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {kMd2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {kMd2, kAlnum, "da33def2a42df13975352846c30338cd"},
        {kMd2, kDigits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
        {kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {kMd5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {kMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {kMd5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {kMd5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
        {kMd5, kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
        {kGost94Test, "This is message, length=32 bytes",
         "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa"},
        {kGost94Test, "Suppose the original message has length = 50 bytes",
         "471aba57a60a770d3a76130635c1fbea4ef14de51f78b4ae57dd893b62f55208"},
        {kGost94Pro, "a", "e74c52dd282183bf37af0079c9f78055715a103f17e3133ceff1aacf2f403011"},
        {kGost94Pro, "abc", "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c"},
        {kGost94Pro, "message digest", "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0"},
        // The empty message: the last (empty) block is still hashed before L and the sum, as the
        // standard's final stage reads; OpenSSL's GOST engine gives the same value.
        {kGost94Pro, "", "3f25bc1fbbce27ca10fb1958f319473ae7e17482c3b53ecf47a7e2de8aabe4c8"},
    };
}

TEST(HashKat, PublishedExamples)
{
    for (const Kat& k : kats()) {
        Bytes got = mctest::digest_once(k.alg, mctest::bytes_of(k.message));
        EXPECT_EQ(k.expected, mctest::to_hex(got))
            << k.alg.name << " of \"" << k.message.substr(0, 60) << "\" (" << k.message.size() << " bytes)";
    }
}

Bytes reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

// RFC 6986 prints messages and digests as numbers, most significant byte first; the hash reads
// and writes little-endian byte strings, so both are reversed here.
TEST(HashKat, StreebogRfc6986ExamplesBothSizes)
{
    const Bytes m1 = reversed(mctest::hex(
        "32313039383736353433323130393837363534333231303938373635343332313039383736353433323130393837363534333231303938373635343332313"
        "0"));
    const Bytes m2 = reversed(mctest::hex(
        "fbe2e5f0eee3c820fbeafaebef20fffbf0e1e0f0f520e0ed20e8ece0ebe5f0f2f120fff0eeec20f120faf2fee5e2202ce8f6f3ede220e8e6eee1e8f0f2d1"
        "202ce8f0f2e5e220e5d1"));
    ASSERT_EQ(63u, m1.size());
    ASSERT_EQ(72u, m2.size());
    EXPECT_EQ('0', m1.front());
    struct Case {
        const HashAlg& alg;
        const Bytes& message;
        const char* printed;
    } cases[] = {
        {kStreebog512, m1,
         "486f64c1917879417fef082b3381a4e211c324f074654c38823a7b76f830ad00fa1fbae42b1285c0352f227524bc9ab16254288dd6863dccd5b9f54a1ad0541b"},
        {kStreebog256, m1, "00557be5e584fd52a449b16b0251d05d27f94ab76cbaa6da890b59d8ef1e159d"},
        {kStreebog512, m2,
         "28fbc9bada033b1460642bdcddb90c3fb3e56c497ccd0f62b8a2ad4935e85f037613966de4ee00531ae60f3b5a47f8dae06915d5f2f194996fcabf2622e6881e"},
        {kStreebog256, m2, "508f7e553c06501d749a66fc28c6cac0b005746d97537fa85d9e40904efed29d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mctest::to_hex(reversed(mctest::hex(c.printed))), mctest::to_hex(mctest::digest_once(c.alg, c.message)))
            << c.alg.name << " of a " << c.message.size() << "-byte message";
}

TEST(HashKat, Sha3MessageOfFiveBits)
{
    // FIPS 202 example "SHA3-*_Msg5": the bits 1 1 0 0 1, that is 0x13 read least significant bit
    // first. The bit-level update takes trailing bits from the top of the byte: 0x98 >> 3 = 0x13.
    struct Case {
        int bits;
        const char* expected;
    } cases[] = {
        {224, "ffbad5da96bad71789330206dc6768ecaeb1b32dca6b3301489674ab"},
        {256, "7b0047cf5a456882363cbf0fb05322cf65f4b7059a46365e830132e3b5d957af"},
        {384, "737c9b491885e9bf7428e792741a7bf8dca9653471c3e148473f2c236b6a0a6455eb1dce9f779b4b6b237fef171b1c64"},
        {512, "a13e01494114c09800622a70288c432121ce70039d753cadd2e006e4d961cb27544c1481e5814bdceb53be6733d5e099795e5e81918addb058e22a9f24883f37"},
    };
    const uint8_t msg = 0x98;
    for (const Case& c : cases) {
        sha_3_ctx* ctx = sha_3_alloc();
        ASSERT_EQ(CR_OK, sha_3_init(ctx, c.bits));
        ASSERT_EQ(CR_OK, sha_3_update_bits(ctx, &msg, 5));
        Bytes out(c.bits / 8);
        ASSERT_EQ(CR_OK, sha_3_dofinal(ctx, out.data()));
        EXPECT_EQ(c.expected, mctest::to_hex(out)) << "SHA3-" << c.bits;
        sha_3_free(ctx);
    }
}

}  // namespace
