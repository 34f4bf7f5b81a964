// Key derivation, key wrap, PBKDF2 and key agreement.
// Vectors: R 50.1.113-2016 / RFC 7836 (KDF_TREE, HMAC, VKO GOST R 34.10-2012 appendix B), RFC 6070
// (PBKDF2 with HMAC-SHA-1), RFC 9337 and `openssl kdf` (PBKDF2 with GOST R 34.11-2012-512).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <unistd.h>

#include "../../cipher/tests/test_util.h"
#include "modcrypto/gost3410.h"
#include "modcrypto/kdf.h"
#include "modcrypto/keylist.h"
#include "modcrypto/mac.h"

using namespace cipher_test;

namespace {

// Checks key derivation, key wrapping, PBKDF2 and elliptic-curve key agreement by comparing
// results with published vectors, with the openssl command line, or with the same value built from
// lower-level calls. Much of the data goes through the key list: a test imports raw bytes, hands
// the returned id to the function under test and reads the value of the resulting node back.
// Agreement tests also have to bridge byte order, as the library takes big-endian numbers while
// the published vectors and the engine use little-endian ones. Error cases pin the exact return
// code, so reordering the argument checks in the library can fail a test here.
const Bytes kKey00_1f = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const Bytes kSeed = hex("af21434145656378");

// Puts raw bytes into the key list and returns the node's id. For private keys the attribute is
// the curve number, which key agreement later compares with the curve it is asked for. EXPECT is
// used because gtest's ASSERT macros can't stand in a function that returns a value, so after a
// failed import the test still goes on.
int32_t import_key(const Bytes &value, uint8_t type, uint8_t attribute = 0)
{
    int32_t id = 0;
    EXPECT_EQ(import_plain(value.data(), static_cast<int32_t>(value.size()), type, attribute, &id), 0);
    return id;
}

// Reads a node back through a 256-byte buffer and cuts the result to the length the list reports,
// so comparing two results compares their lengths too. The type pointer is passed straight on, and
// callers that leave it out rely on klist_get_node taking null there.
Bytes key_value(int32_t id, uint8_t *type = nullptr)
{
    Bytes v(256);
    int32_t len = 0;
    EXPECT_EQ(klist_get_node(id, type, v.data(), 256, &len, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0);
    v.resize(static_cast<size_t>(len));
    return v;
}

// Takes its argument by value, so the caller's constant stays as it was and only the copy is
// turned round.
Bytes reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

TEST(KdfTree, R5011132016Example)
{
    Bytes out(64);
    // The third argument is the output length in bits and the fourth the width of the block
    // counter in bytes: 512 bits fill the 64-byte buffer with two 32-byte blocks.
    ASSERT_EQ(kdf_2012_tree(kKey00_1f.data(), 32, 512, 1, kSeed.data(), 8, out.data()), 0);
    EXPECT_EQ(to_hex(out), "22b6837845c6bef65ea71672b265831086d3c76aebe6dae91cad51d83f79d16b"
                           "074c9330599d7f8d712fca54392f4ddde93751206b3584c8f43f9e6dc51531f9");
    // L = 256 gives the one block that is the RFC 7836 HMAC example.
    ASSERT_EQ(kdf_2012_tree(kKey00_1f.data(), 32, 256, 1, kSeed.data(), 8, out.data()), 0);
    // This isn't the first half of the 512-bit output above, because the requested length is
    // itself part of the message under HMAC: asking for less gives another value, not a shorter
    // one.
    EXPECT_EQ(to_hex(out.data(), 32), "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9");
    // Wider counters change the message and so the value.
    Bytes wide(32);
    ASSERT_EQ(kdf_2012_tree(kKey00_1f.data(), 32, 256, 2, kSeed.data(), 8, wide.data()), 0);
    EXPECT_NE(to_hex(wide), to_hex(out.data(), 32));
    // Key lengths of 31 and 65 bytes must both be refused. The constant holds only 32 bytes, so
    // the second call also relies on the length being rejected before the key is read.
    EXPECT_EQ(hmac256_gostr3411_2012(kKey00_1f.data(), 31, kSeed.data(), 8, out.data()), CR_ERR_PARAM);
    EXPECT_EQ(hmac256_gostr3411_2012(kKey00_1f.data(), 65, kSeed.data(), 8, out.data()), CR_ERR_PARAM);
}

// Runs one 32-byte secret through several derivation methods and reads each result back. The
// arguments after the secret are the method, the hash parameter set, the seed with its length and
// the target, which decides the type and length of the new key.
TEST(SessionKey, MethodsAndTargets)
{
    const int32_t secret = import_key(kKey00_1f, CR_KEY_GENERIC);
    int32_t id = 0;
    uint8_t type = 0;
    // Method 0, target 9: an AES-128 key of the first 16 bytes.
    ASSERT_EQ(ka_session_key(secret, 0, 0, nullptr, 0, 9, &id), 0);
    // The secret is the bytes 00 to 1f, so a result ending in 0f shows that method 0 copies from
    // the front and stops at the length of the target key.
    EXPECT_EQ(to_hex(key_value(id, &type)), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(type, CR_KEY_AES128);
    // Method 4: KDF_TREE with a one-byte counter and L = 256 (the RFC 7836 HMAC example).
    ASSERT_EQ(ka_session_key(secret, 4, 0, kSeed.data(), 8, 3, &id), 0);
    EXPECT_EQ(to_hex(key_value(id, &type)), "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9");
    EXPECT_EQ(type, CR_KEY_GOST3412_128);
    // Methods 5..7 are KDF_TREE with wider counters.
    for (int method = 5; method <= 7; method++) {
        Bytes expected(32);
        // The counter width follows from the method number: 5 - 3 = 2 bytes, 6 - 3 = 3 and 7 - 3 =
        // 4. Methods 4 to 7 thus cover widths of 1 to 4 bytes.
        ASSERT_EQ(kdf_2012_tree(kKey00_1f.data(), 32, 256, method - 3, kSeed.data(), 8, expected.data()), 0);
        ASSERT_EQ(ka_session_key(secret, method, 0, kSeed.data(), 8, 0, &id), 0);
        EXPECT_EQ(key_value(id), expected) << method;
    }
    // Method 2: the double HMAC.
    Bytes t(32), expected(32);
    // First pass: t = HMAC(secret, seed). The second pass runs HMAC with the same secret over t ||
    // seed, 32 + 8 = 40 bytes, the same shape as the first block of P_hash in the TLS PRF.
    ASSERT_EQ(hmac_gostr3411(1, kKey00_1f.data(), 32, kSeed.data(), 8, t.data()), 0);
    const Bytes msg = concat(t, kSeed);
    ASSERT_EQ(hmac_gostr3411(1, kKey00_1f.data(), 32, msg.data(), static_cast<uint32_t>(msg.size()), expected.data()), 0);
    // The hash parameter set passed here has to be the 1 used in both HMAC calls above, since
    // another set would change both passes.
    ASSERT_EQ(ka_session_key(secret, 2, 1, kSeed.data(), 8, 1, &id), 0);
    EXPECT_EQ(key_value(id), expected);

    // A bad method or a bad parameter set gives CR_ERR_PARAM, while an unsupported target (4 in
    // the fourth row) gives CR_ERR_ALGORITHM. Parameter set 0 is refused for method 1 although
    // methods 0 and 4 above accept it.
    const struct {
        int method, sbox, target;
        int expected;
    } errors[] = {{9, 1, 1, CR_ERR_PARAM}, {1, 0, 1, CR_ERR_PARAM}, {8, 9, 1, CR_ERR_PARAM},
                  {0, 0, 4, CR_ERR_ALGORITHM}, {2, 9, 1, CR_ERR_PARAM}};
    for (const auto &e : errors)
        EXPECT_EQ(ka_session_key(secret, e.method, e.sbox, kSeed.data(), 8, e.target, &id), e.expected) << e.method;
    // A 20-byte secret is too short for target 11 under method 0, which can only copy bytes it
    // has: the call must fail and not pad the key.
    const int32_t short_secret = import_key(Bytes(20, 1), CR_KEY_GENERIC);
    EXPECT_EQ(ka_session_key(short_secret, 0, 0, nullptr, 0, 11, &id), CR_ERR_PARAM);
    // An id that no import in this test returned must be reported as an unknown key, not as a bad
    // parameter.
    EXPECT_EQ(ka_session_key(0x7ffffff0, 0, 0, nullptr, 0, 0, &id), CR_ERR_KEY_ID);
}

TEST(SessionKey, Gost94HmacAgreesWithOpenssl)
{
    // HMAC with GOST R 34.11-94 and the CryptoPro hash set (number 7) as openssl's md_gost94.
    const Bytes key = random_bytes(32, 1), data = random_bytes(77, 2);
    Bytes out(32);
    ASSERT_EQ(hmac_gostr3411(CR_PARAM_SBOX_R3411_CRYPTOPRO, key.data(), 32, data.data(), 77, out.data()), 0);
    EXPECT_EQ(to_hex(out), to_hex(openssl("dgst -md_gost94 -mac HMAC -macopt hexkey:" + to_hex(key) +
                                              " -binary -out {out} {in}",
                                          data)));
}

TEST(SessionKey, DiversificationWithZeroUkmUsesTheWordSum)
{
    // With every UKM byte 0, S1 = 0 and S0 = the sum of the eight key words in each round; a UKM
    // of all ones swaps them. The two must differ, and zero UKM must be reproducible with an
    // all-zero first IV half.
    const Bytes key = random_bytes(32, 3);
    // a and c come from the same input with a call on other input in between, so their equality
    // also shows that no state is carried over from one call to the next.
    Bytes a(32), b(32), c(32);
    const Bytes zero(8, 0), ones(8, 0xff);
    ASSERT_EQ(crypto_pro_diversification(1, key.data(), zero.data(), a.data()), 0);
    ASSERT_EQ(crypto_pro_diversification(1, key.data(), ones.data(), b.data()), 0);
    ASSERT_EQ(crypto_pro_diversification(1, key.data(), zero.data(), c.data()), 0);
    EXPECT_EQ(a, c);
    EXPECT_NE(a, b);
    // The output must differ from the input key, which rules out an implementation that merely
    // copies it.
    EXPECT_NE(a, key);
    // Parameter set 0 isn't a valid choice here, just as it is refused for method 1 of
    // ka_session_key.
    EXPECT_EQ(crypto_pro_diversification(0, key.data(), zero.data(), a.data()), CR_ERR_PARAM);
}

// Wraps and unwraps a key of each listed type under each of the three KEK modes, then damages the
// blob. The KEK is of type GOST 28147 throughout; the types in the table are those of the wrapped
// key.
TEST(KeyWrap, RoundTripsForEveryKekModeAndKeyType)
{
    const Bytes ukm = random_bytes(8, 4);
    const int32_t kek = import_key(random_bytes(32, 5), CR_KEY_GOST28147);
    const struct {
        uint8_t type;
        size_t len;
    } keys[] = {{CR_KEY_GOST28147, 32}, {CR_KEY_AES256, 32}, {CR_KEY_GOST3412_64, 32},
                {CR_KEY_GOST3412_128, 32}, {CR_KEY_DES3, 24}};
    for (int mode : {KEK_AS_STORED, KEK_DIVERSIFIED, KEK_KDF_TREE}) {
        for (const auto &k : keys) {
            const Bytes value = random_bytes(k.len, static_cast<uint32_t>(mode + k.type));
            const int32_t id = import_key(value, k.type);
            // The blob is always 44 bytes: 8 of UKM in clear, 32 of encrypted key (offsets 8 to
            // 39) and 4 of MAC (offsets 40 to 43).
            Bytes wrapped(44);
            uint32_t len = 44;
            ASSERT_EQ(key_wrap(mode, 1, kek, id, ukm.data(), 8, wrapped.data(), &len), 0) << mode;
            // The UKM has to travel in the blob because key_unwrap gets no UKM argument and must
            // take it from these first 8 bytes.
            EXPECT_EQ(Bytes(wrapped.begin(), wrapped.begin() + 8), ukm);
            int32_t back = 0;
            ASSERT_EQ(key_unwrap(mode, 1, kek, wrapped.data(), 44, k.type, &back), 0) << mode;
            Bytes padded = value;
            // The blob has room for 32 key bytes, so a 24-byte DES3 key is filled up with 8 zero
            // bytes and comes back as a 32-byte node. For the 32-byte types this resize changes
            // nothing.
            padded.resize(32, 0);
            EXPECT_EQ(key_value(back), padded) << mode << " type " << int(k.type);
            // One changed byte anywhere in key or MAC: refused, nothing stored.
            for (size_t pos : {8u, 30u, 43u}) {
                Bytes tampered = wrapped;
                tampered[pos] ^= 0x01;
                // The starting value -1 makes a write visible: if it is still there after the
                // refusal, key_unwrap left the caller's id alone.
                int32_t none = -1;
                EXPECT_EQ(key_unwrap(mode, 1, kek, tampered.data(), 44, k.type, &none), CR_ERR_UNWRAP_MAC);
                EXPECT_EQ(none, -1);
            }
        }
    }
}

// Key, KEK and UKM are the same in all three calls, so a difference between the blobs can only
// come from the way the mode derives the working KEK. The first 8 bytes are equal in all of them,
// as they hold the UKM.
TEST(KeyWrap, DifferentKekModesGiveDifferentBlobs)
{
    const Bytes ukm = random_bytes(8, 6);
    const int32_t kek = import_key(random_bytes(32, 7), CR_KEY_GOST28147);
    const int32_t key = import_key(random_bytes(32, 8), CR_KEY_GOST28147);
    Bytes blobs[3];
    int modes[3] = {KEK_AS_STORED, KEK_DIVERSIFIED, KEK_KDF_TREE};
    for (int i = 0; i < 3; i++) {
        blobs[i].resize(44);
        uint32_t len = 44;
        ASSERT_EQ(key_wrap(modes[i], 1, kek, key, ukm.data(), 8, blobs[i].data(), &len), 0);
    }
    EXPECT_NE(blobs[0], blobs[1]);
    EXPECT_NE(blobs[0], blobs[2]);
    EXPECT_NE(blobs[1], blobs[2]);
}

TEST(KeyWrap, Errors)
{
    const Bytes ukm = random_bytes(8, 9);
    const int32_t kek = import_key(random_bytes(32, 10), CR_KEY_GOST28147);
    const int32_t kuz_kek = import_key(random_bytes(32, 11), CR_KEY_GOST3412_128);
    const int32_t aes128 = import_key(random_bytes(16, 12), CR_KEY_AES128);
    const int32_t key = import_key(random_bytes(32, 13), CR_KEY_GOST28147);
    // The length must be exactly 44, not at least 44: a buffer of 45 bytes is refused with
    // CR_ERR_BUFFER_SMALL too, and the needed size is written back to len.
    Bytes out(45);
    uint32_t len = 45;
    EXPECT_EQ(key_wrap(KEK_AS_STORED, 1, kek, key, ukm.data(), 8, out.data(), &len), CR_ERR_BUFFER_SMALL);
    EXPECT_EQ(len, 44u);
    // From here on len holds the 44 written by the refused call above, so these calls pass the
    // length check and fail on the one argument each of them gets wrong. Moving the first call
    // down would change what they test.
    EXPECT_EQ(key_wrap(KEK_AS_STORED, 1, kek, key, ukm.data(), 7, out.data(), &len), CR_ERR_PARAM);
    EXPECT_EQ(key_wrap(KEK_AS_STORED, 9, kek, key, ukm.data(), 8, out.data(), &len), CR_ERR_PARAM);
    // Both directions of a type mismatch give the same code: first a 16-byte key that doesn't
    // belong in the blob, then a KEK that isn't of the GOST 28147 type.
    EXPECT_EQ(key_wrap(KEK_AS_STORED, 1, kek, aes128, ukm.data(), 8, out.data(), &len), CR_ERR_KEY_TYPE);
    EXPECT_EQ(key_wrap(KEK_AS_STORED, 1, kuz_kek, key, ukm.data(), 8, out.data(), &len), CR_ERR_KEY_TYPE);
    // An unknown KEK mode is reported as CR_ERR_ALGORITHM, while the unknown parameter set 9 above
    // is a CR_ERR_PARAM.
    EXPECT_EQ(key_wrap(0x23, 1, kek, key, ukm.data(), 8, out.data(), &len), CR_ERR_ALGORITHM);
    int32_t id;
    // The blob length is checked on its own: 43 bytes give CR_ERR_PARAM, not the MAC error that a
    // damaged blob of full length gives.
    EXPECT_EQ(key_unwrap(KEK_AS_STORED, 1, kek, out.data(), 43, CR_KEY_GOST28147, &id), CR_ERR_PARAM);
}

TEST(Pbkdf2, Rfc6070Vectors)
{
    // SHA-1 yields 20 bytes a block, so the 25-byte case needs two blocks and keeps 5 bytes of the
    // second, and the 16-byte case cuts the first. The last row gives the string lengths
    // explicitly because its password and salt contain a zero byte, at which a plain literal would
    // end.
    const struct {
        std::string password, salt;
        uint32_t iterations, len;
        const char *dk;
    } cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto &c : cases) {
        Bytes out(c.len);
        ASSERT_EQ(pkcs5_pbkdf2(HMAC_SHA1, reinterpret_cast<const uint8_t *>(c.password.data()),
                               static_cast<uint32_t>(c.password.size()), reinterpret_cast<const uint8_t *>(c.salt.data()),
                               static_cast<uint32_t>(c.salt.size()), out.data(), c.len, c.iterations),
                  0);
        EXPECT_EQ(to_hex(out), c.dk) << c.password << " " << c.iterations;
    }
}

// Covers the 64-byte hash in two steps: one full block with a single iteration against a fixed
// vector, then an output that doesn't end on a block boundary against openssl.
TEST(Pbkdf2, Streebog512AgainstRfc9337AndOpenssl)
{
    Bytes out(64);
    const std::string pw = "password", salt = "salt";
    ASSERT_EQ(pkcs5_pbkdf2(HMAC_GOST3411_2012_512, reinterpret_cast<const uint8_t *>(pw.data()), 8,
                           reinterpret_cast<const uint8_t *>(salt.data()), 4, out.data(), 64, 1),
              0);
    EXPECT_EQ(to_hex(out), "64770af7f748c3b1c9ac831dbcfd85c26111b30a8a657ddc3056b80ca73e040d"
                           "2854fd36811f6d825cc4ab66ec0a68a490a9e5cf5156b3a2b7eecddbf9a16b47");
    // More than one block, odd length, several iterations, against openssl kdf.
    const Bytes password = random_bytes(13, 14), salt2 = random_bytes(16, 15);
    // 100 bytes are one block of 64 and 36 bytes of a second, so both the block counter and the
    // cut of the last block take part.
    Bytes long_out(100);
    ASSERT_EQ(pkcs5_pbkdf2(HMAC_GOST3411_2012_512, password.data(), 13, salt2.data(), 16, long_out.data(), 100, 50), 0);
    const Bytes expected = openssl("kdf -binary -out {out} -keylen 100 -kdfopt digest:md_gost12_512 -kdfopt hexpass:" +
                                       to_hex(password) + " -kdfopt hexsalt:" + to_hex(salt2) + " -kdfopt iter:50 PBKDF2",
                                   {});
    EXPECT_EQ(to_hex(long_out), to_hex(expected));
}

// An empty salt, an empty output and zero iterations are parameter errors. An unknown hash number
// is an algorithm error, reached with the other arguments all valid.
TEST(Pbkdf2, Errors)
{
    uint8_t out[8];
    const uint8_t pw[1] = {1}, salt[1] = {2};
    EXPECT_EQ(pkcs5_pbkdf2(HMAC_SHA1, pw, 1, salt, 0, out, 8, 1), CR_ERR_PARAM);
    EXPECT_EQ(pkcs5_pbkdf2(HMAC_SHA1, pw, 1, salt, 1, out, 0, 1), CR_ERR_PARAM);
    EXPECT_EQ(pkcs5_pbkdf2(HMAC_SHA1, pw, 1, salt, 1, out, 8, 0), CR_ERR_PARAM);
    EXPECT_EQ(pkcs5_pbkdf2(11, pw, 1, salt, 1, out, 8, 1), CR_ERR_ALGORITHM);
}

// RFC 7836 appendix B prints keys, points and the UKM little-endian and the KEK as the hash's
// byte string. This library takes big-endian numbers, reads the UKM big-endian and writes the
// hash reversed, so the published values are reversed here; the curve (paramSetA, 512 bits) has
// cofactor 1, so no cofactor adjustment is needed.
const Bytes kUkmLe = hex("1d80603c8544c727");
const Bytes kXaLe = hex(
    "c990ecd972fce84ec4db022778f50fcac726f46708384b8d458304962d7147f8"
    "c2db41cef22c90b102f2968404f9b9be6d47c79692d81826b32b8daca43cb667");
// X || Y, 64 bytes each. The halves must be reversed one by one, as turning round all 128 bytes at
// once would also swap the coordinates.
const Bytes kQbLe = hex(
    "192fe183b9713a077253c72c8735de2ea42a3dbc66ea317838b65fa32523cd5efca974eda7c863f4954d1147f1f2b25c"
    "395fce1c129175e876d132e94ed5a651"
    "04883b414c9b592ec4dc84826f07d0b6d9006dda176ce48c391e3f97d102e03bb598bf132a228a45f7201aba08fc524a"
    "2d77e43a362ab022ad4028f75bde3b79");
const char *kKek256 = "c9a9a77320e2cc559ed72dce6f47e2192ccea95fa648670582c054c0ef36c221";
const char *kKek512 = "79f002a96940ce7bde3259a52e015297adaad84597a0d205b50e3e1719f97bfa"
                      "7ee1d2661fa9979a5aa235b558a7e6d9f88f982dd63fc35a8ec0dd5e242d3bdf";

// Checks the two output sizes twice, first by calling the primitives with raw numbers and then
// through ka_dh. The second pass adds the parts the primitives don't have: the curve lookup, the
// check of the key's type and curve, and the storing of the result.
TEST(Vko, Rfc7836Appendix)
{
    const Bytes d = reversed(kXaLe), ukm = reversed(kUkmLe);
    const Bytes X = reversed(Bytes(kQbLe.begin(), kQbLe.begin() + 64));
    const Bytes Y = reversed(Bytes(kQbLe.begin() + 64, kQbLe.end()));
    Bytes out256(32), out512(64);
    ASSERT_EQ(vko_gostr3410_2012_256(&GOST3410EC_2012_DEFAULT_PARAMS_2, d.data(), X.data(), Y.data(), ukm.data(), 8,
                                     out256.data()),
              0);
    EXPECT_EQ(to_hex(out256), to_hex(reversed(hex(kKek256))));
    ASSERT_EQ(vko_gostr3410_2012_512(&GOST3410EC_2012_DEFAULT_PARAMS_2, d.data(), X.data(), Y.data(), ukm.data(), 8,
                                     out512.data()),
              0);
    EXPECT_EQ(to_hex(out512), to_hex(reversed(hex(kKek512))));

    // Through the key list: ka_dh with a private key bound to curve 25.
    const int32_t key = import_key(d, CR_KEY_GOST3410_512, CR_PARAM_CURVE_TC26_512_A);
    int32_t id = 0;
    uint8_t type = 0;
    ASSERT_EQ(ka_dh(KA_VKO_2012_256, CR_PARAM_CURVE_TC26_512_A, key, X.data(), Y.data(), 64, 64, ukm.data(), 8, &id), 0);
    EXPECT_EQ(to_hex(key_value(id, &type)), to_hex(reversed(hex(kKek256))));
    EXPECT_EQ(type, CR_KEY_GOST2012_AGREED);
    ASSERT_EQ(ka_dh(KA_VKO_2012_512, CR_PARAM_CURVE_TC26_512_A, key, X.data(), Y.data(), 64, 64, ukm.data(), 8, &id), 0);
    EXPECT_EQ(to_hex(key_value(id)), to_hex(reversed(hex(kKek512))));
}

TEST(Vko, Errors)
{
    const Bytes d = reversed(kXaLe), ukm = reversed(kUkmLe);
    Bytes X = reversed(Bytes(kQbLe.begin(), kQbLe.begin() + 64));
    const Bytes Y = reversed(Bytes(kQbLe.begin() + 64, kQbLe.end()));
    Bytes out(32);
    Bytes off_curve = X;
    // Byte 63 is the lowest byte of the big-endian X, so X changes by one while Y stays, and the
    // pair no longer fits the curve equation.
    off_curve[63] ^= 1;
    EXPECT_EQ(vko_gostr3410_2012_256(&GOST3410EC_2012_DEFAULT_PARAMS_2, d.data(), off_curve.data(), Y.data(), ukm.data(), 8,
                                     out.data()),
              CR_ERR_KA_PEER);
    // Zero is outside the range 1 to q - 1 for a private key. The peer point is the valid one
    // here, so the code can only come from the key check.
    const Bytes zero(64, 0);
    EXPECT_EQ(vko_gostr3410_2012_256(&GOST3410EC_2012_DEFAULT_PARAMS_2, zero.data(), X.data(), Y.data(), ukm.data(), 8,
                                     out.data()),
              CR_ERR_PRIVKEY_RANGE);
    const int32_t key = import_key(d, CR_KEY_GOST3410_512, CR_PARAM_CURVE_TC26_512_A);
    // The same 64 bytes and the same curve, but the type of a 256-bit key: only the type differs
    // from what VKO 2012 asks for.
    const int32_t wrong_type = import_key(d, CR_KEY_GOST3410_256, CR_PARAM_CURVE_TC26_512_A);
    int32_t id;
    // Each row fails at a different depth. Lengths and the method number are refused in ka_dh
    // itself, the curve range in the function it calls, and the key's type and curve once the node
    // has been read. The last row has valid lengths, and its UKM length of 0 doesn't matter, as
    // KA_DH_2001 doesn't look at the UKM.
    const struct {
        int method, curve;
        int32_t key;
        uint32_t x_len, ukm_len;
        int expected;
    } cases[] = {
        {KA_VKO_2012_256, CR_PARAM_CURVE_TC26_512_B, key, 64, 8, CR_ERR_PARAM}, // key bound to another curve
        {KA_VKO_2012_256, CR_PARAM_CURVE_TC26_512_C, key, 64, 8, CR_ERR_PARAM}, // curve 31 not accepted
        {KA_VKO_2012_256, CR_PARAM_CURVE_TC26_512_A, wrong_type, 64, 8, CR_ERR_KEY_TYPE},
        {KA_VKO_2012_256, CR_PARAM_CURVE_TC26_512_A, key, 32, 8, CR_ERR_PARAM},
        {KA_VKO_2012_512, CR_PARAM_CURVE_TC26_512_A, key, 64, 4, CR_ERR_PARAM},
        {27, CR_PARAM_CURVE_TC26_512_A, key, 64, 8, CR_ERR_ALGORITHM},
        {KA_DH_2001, 23, key, 32, 0, CR_ERR_PARAM},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ka_dh(c.method, c.curve, c.key, X.data(), Y.data(), c.x_len, c.x_len, ukm.data(), c.ukm_len, &id),
                  c.expected)
            << c.method << " " << c.curve;
}

TEST(Vko, Dh2001BothSidesAgree)
{
    // Plain Diffie-Hellman and VKO GOST R 34.10-2001 on the CryptoPro-A curve: both parties get
    // the same value.
    const auto *params = &GOST3410EC_DEFAULT_PARAMS_2;
    Bytes da = random_bytes(32, 16), db = random_bytes(32, 17);
    // Clearing the top two bits of the first, most significant byte keeps the number below 2^254
    // and so below the order of this curve, which makes it a valid private key whatever the random
    // bytes are.
    da[0] &= 0x3f;
    db[0] &= 0x3f;
    Bytes xa(32), ya(32), xb(32), yb(32);
    ASSERT_EQ(gost3410ec_get_public_by_private(params, da.data(), xa.data(), ya.data()), 0);
    ASSERT_EQ(gost3410ec_get_public_by_private(params, db.data(), xb.data(), yb.data()), 0);
    const int32_t ka = import_key(da, CR_KEY_GOST3410_256, CR_PARAM_CURVE_CRYPTOPRO_A);
    const int32_t kb = import_key(db, CR_KEY_GOST3410_256, CR_PARAM_CURVE_CRYPTOPRO_A);
    const Bytes ukm = random_bytes(8, 18);
    for (int method : {KA_DH_2001, KA_DH_2001_RFC4357}) {
        int32_t ia, ib;
        // Each side uses its own private key with the other's public point. Both compute da * db *
        // G, with the same UKM factor in the RFC 4357 method, so the order of the two private keys
        // doesn't matter.
        ASSERT_EQ(ka_dh(method, CR_PARAM_CURVE_CRYPTOPRO_A, ka, xb.data(), yb.data(), 32, 32, ukm.data(), 8, &ia), 0);
        ASSERT_EQ(ka_dh(method, CR_PARAM_CURVE_CRYPTOPRO_A, kb, xa.data(), ya.data(), 32, 32, ukm.data(), 8, &ib), 0);
        uint8_t type;
        EXPECT_EQ(key_value(ia, &type), key_value(ib));
        EXPECT_EQ(type, CR_KEY_GOST2001_AGREED);
        // Plain Diffie-Hellman stores the whole point, 32 + 32 bytes, whereas the RFC 4357 method
        // stores a 32-byte hash of it.
        EXPECT_EQ(key_value(ia).size(), method == KA_DH_2001 ? 64u : 32u);
    }
}

// The engine's VKO GOST R 34.10-2001 (RFC 4357) on keys it generates: the engine reads the UKM
// little-endian, this library big-endian, so the UKM is passed reversed; the values must agree.
// A 32-byte number printed by openssl in hex, which drops leading zeros.
Bytes text_field(const std::string &text, const std::string &name, size_t bytes = 32)
{
    size_t at = text.find(name);
    EXPECT_NE(at, std::string::npos) << name;
    at += name.size();
    std::string hexdigits;
    // Stops at the first character that isn't a hex digit, so the name passed in has to include
    // all that stands before the number, such as the space in "Private key: ".
    while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])))
        hexdigits += text[at++];
    // Zeros are put in front until there are two digits a byte: with 32 bytes and 63 digits found,
    // 64 - 63 = 1 zero is added. Without it the digits would be odd in number or the value too
    // short for the 32-byte inputs.
    return hex(std::string(2 * bytes - std::min(2 * bytes, hexdigits.size()), '0') + hexdigits);
}

// Gives a key a file name, needed because the derive command takes two key files. mkstemp writes
// the real name over the XXXXXX, hence the array and not a pointer to a literal. The caller has to
// unlink the file.
std::string write_temp(const Bytes &content)
{
    char path[] = "/tmp/modcrypto_pem_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return path;
}

TEST(Vko, Rfc4357AgreesWithTheEngine)
{
    const Bytes a_pem = openssl("genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A -out {out}", {});
    const Bytes b_pem = openssl("genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A -out {out}", {});
    const Bytes a_text = openssl("pkey -engine gost -noout -text", a_pem);
    const Bytes b_text = openssl("pkey -engine gost -noout -text", b_pem);
    const std::string at(a_text.begin(), a_text.end()), bt(b_text.begin(), b_text.end());
    const Bytes d = text_field(at, "Private key: ");
    const Bytes bx = text_field(bt, "X:"), by = text_field(bt, "Y:");
    const Bytes ukm = hex("0102030405060708");
    // A's file holds the private key and B's only the public one, the same split as in the ka_dh
    // call below.
    const std::string a_path = write_temp(a_pem), b_path = write_temp(openssl("pkey -engine gost -pubout", b_pem));
    const Bytes expected = openssl("pkeyutl -engine gost -derive -inkey " + a_path + " -peerkey " + b_path +
                                       " -pkeyopt ukmhex:" + to_hex(ukm) + " -out {out}",
                                   {});
    unlink(a_path.c_str());
    unlink(b_path.c_str());
    const int32_t key = import_key(d, CR_KEY_GOST3410_256, CR_PARAM_CURVE_CRYPTOPRO_A);
    int32_t id = 0;
    const Bytes ukm_be = reversed(ukm);
    ASSERT_EQ(ka_dh(KA_DH_2001_RFC4357, CR_PARAM_CURVE_CRYPTOPRO_A, key, bx.data(), by.data(), 32, 32, ukm_be.data(), 8, &id),
              0);
    // Compared without reversing: for the 2001 curves the hash is stored in the byte order the
    // engine prints, unlike the 2012 results, which are stored reversed.
    EXPECT_EQ(to_hex(key_value(id)), to_hex(expected));
}

// VKO GOST R 34.10-2012 on the 512-bit set C, whose cofactor is 4: the engine applies the cofactor
// (RFC 7836), and so must this library, or the two parties of different implementations disagree.
// The RFC example curve has cofactor 1 and cannot show it.
TEST(Vko, CofactorOfSetCAgreesWithTheEngine)
{
    // Numbers on this curve have 64 bytes, so text_field is called with 64 and pads to 128 digits.
    const std::string gen = "genpkey -engine gost -algorithm gost2012_512 -pkeyopt paramset:C -out {out}";
    const Bytes a_pem = openssl(gen, {}), b_pem = openssl(gen, {});
    const Bytes a_text = openssl("pkey -engine gost -noout -text", a_pem);
    const Bytes b_text = openssl("pkey -engine gost -noout -text", b_pem);
    const std::string at(a_text.begin(), a_text.end()), bt(b_text.begin(), b_text.end());
    const Bytes da = text_field(at, "Private key: ", 64), db = text_field(bt, "Private key: ", 64);
    const Bytes ax = text_field(at, "X:", 64), ay = text_field(at, "Y:", 64);
    const Bytes bx = text_field(bt, "X:", 64), by = text_field(bt, "Y:", 64);
    const Bytes ukm = hex("0102030405060708");
    const std::string a_path = write_temp(a_pem), b_path = write_temp(openssl("pkey -engine gost -pubout", b_pem));
    const Bytes expected = openssl("pkeyutl -engine gost -derive -inkey " + a_path + " -peerkey " + b_path +
                                       " -pkeyopt ukmhex:" + to_hex(ukm) + " -out {out}",
                                   {});
    unlink(a_path.c_str());
    unlink(b_path.c_str());
    // The engine's derive gives 32 bytes, so the variant with the 256-bit hash is the one to
    // compare with.
    ASSERT_EQ(expected.size(), 32u);
    const auto *set_c = &GOST3410EC_2012_DEFAULT_PARAMS_8;
    const Bytes ukm_be = reversed(ukm);
    Bytes ab(32), ba(32);
    // Calls the primitive directly because ka_dh doesn't accept set C.
    ASSERT_EQ(vko_gostr3410_2012_256(set_c, da.data(), bx.data(), by.data(), ukm_be.data(), 8, ab.data()), 0);
    ASSERT_EQ(vko_gostr3410_2012_256(set_c, db.data(), ax.data(), ay.data(), ukm_be.data(), 8, ba.data()), 0);
    // Agreement between the two sides proves little by itself, since both would leave out the
    // cofactor in the same way. The comparison with the engine on the next line is what shows that
    // it is applied.
    EXPECT_EQ(to_hex(ab), to_hex(ba));
    EXPECT_EQ(to_hex(ab), to_hex(reversed(expected)));
}

} // namespace
