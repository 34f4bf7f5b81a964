// The cipher object: algorithms and modes behind one handle, IV rules, key references and the
// per-key usage limits of the GOST ciphers.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "modcrypto/cipher.h"
#include "modcrypto/keylist.h"
#include "test_util.h"

using namespace cipher_test;

namespace {

// Drives cipher_init, cipher_encrypt and cipher_decrypt through one kind of handle and compares
// return codes, output bytes and the key's processed count with expected values. A key goes in
// through import_plain, which yields an id, and cipher_init takes that id, so the import must come
// first. A successful init makes the handle refer to the key until it is initialised again or
// freed, and clear_secret is used to observe this. The byte count belongs to the key and is shared
// by its handles; the limit tests push it close to the limit with klist_update_node, so that a few
// small calls are enough to reach it.
int32_t import_key(const Bytes &value, uint8_t type)
{
    int32_t id = 0;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failed
    // import the test goes on with id 0.
    EXPECT_EQ(import_plain(value.data(), static_cast<int32_t>(value.size()), type, 0, &id), 0);
    return id;
}

// Asks the key list for the processed count alone; the outputs that are not wanted are passed as
// null.
uint64_t processed_of(int32_t id)
{
    uint64_t processed = 0;
    EXPECT_EQ(klist_get_node(id, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, &processed, nullptr, nullptr), 0);
    return processed;
}

// Moves a fresh key's counter forward by n bytes.
void use_key(int32_t id, uint64_t n)
{
    // The step argument is filled from 32 bits, so a larger distance takes several updates: n =
    // 0x100000005 is done as 0xFFFFFFFF and then 6. With n = 0 no update is made, which the table
    // rows starting at 0 rely on.
    while (n > 0) {
        uint32_t step = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
        // A failure here leaves use_key but not the calling test, which carries on with a count
        // that is too low.
        ASSERT_EQ(klist_update_node(id, nullptr, 0, nullptr, 0, step, 0, 0), 0);
        n -= step;
    }
}

// Owns one handle and frees it at the end of the scope, also when an ASSERT leaves the test early,
// so the key reference is dropped before the next case. It is used in place or in an array and not
// copied, since each destructor frees its own h.
struct Cipher {
    cr_handle_t *h = cipher_alloc();
    ~Cipher() { cipher_free(h); }
};

// The expected ciphertexts in the vector table belong to exactly these key bytes; changing a key
// means replacing its ciphertext too.
const Bytes kKuzKey = hex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
const Bytes kMagmaKey = hex("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

TEST(CipherObject, PublishedVectorsThroughTheObject)
{
    // Two cipher blocks each, so that the second block also checks the counter step or the
    // chaining, which a single block would not show.
    const Bytes kuz_plain = hex("1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a");
    const Bytes sp_plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    // An empty iv stands for a mode without one: the init call then receives length 0.
    const struct {
        const char *name;
        int algorithm, mode;
        Bytes key;
        uint8_t key_type;
        Bytes iv, plain;
        const char *cipher;
    } cases[] = {
        {"kuznyechik ctr", CR_ALG_GOST3412_128, CR_MODE_CTR, kKuzKey, CR_KEY_GOST3412_128, hex("1234567890abcef0"),
         kuz_plain, "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4"},
        {"magma ecb", CR_ALG_GOST3412_64, CR_MODE_ECB, kMagmaKey, CR_KEY_GOST3412_64, {},
         hex("92def06b3c130a59db54c704f8189d20"), "2b073f0494f372a0de70e715d3556e48"},
        {"aes-128 cbc", CR_ALG_AES128, CR_MODE_CBC, hex("2b7e151628aed2a6abf7158809cf4f3c"), CR_KEY_AES128,
         hex("000102030405060708090a0b0c0d0e0f"), sp_plain,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {"3des cbc", CR_ALG_DES3, CR_MODE_CBC, hex("0123456789abcdeff1e0d3c2b5a49786fedcba9876543210"), CR_KEY_DES3,
         hex("fedcba9876543210"), Bytes(reinterpret_cast<const uint8_t *>("7654321 Now is the time "),
                                        reinterpret_cast<const uint8_t *>("7654321 Now is the time ") + 24),
         "3fe301c962ac01d02213763c1cbd4cdc799657c064ecf5d4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t id = import_key(c.key, c.key_type);
        // Separate handles, both started from the same IV. Decrypting with the handle that has
        // just encrypted could continue from its advanced state instead of the start of the
        // message.
        Cipher enc, dec;
        ASSERT_EQ(cipher_init(enc.h, c.algorithm, 0, c.mode, id, c.iv.data(), static_cast<uint32_t>(c.iv.size()), 0,
                              nullptr, 0),
                  0);
        ASSERT_EQ(cipher_init(dec.h, c.algorithm, 0, c.mode, id, c.iv.data(), static_cast<uint32_t>(c.iv.size()), 0,
                              nullptr, 0),
                  0);
        Bytes out(c.plain.size()), back(c.plain.size());
        uint32_t out_len = 0;
        ASSERT_EQ(cipher_encrypt(enc.h, c.plain.data(), static_cast<uint32_t>(c.plain.size()), out.data(), &out_len), 0);
        // All the plaintexts are whole blocks, so the output is as long as the input and no
        // padding is added.
        EXPECT_EQ(out_len, c.plain.size());
        EXPECT_EQ(to_hex(out), c.cipher);
        ASSERT_EQ(cipher_decrypt(dec.h, out.data(), static_cast<uint32_t>(out.size()), back.data(), &out_len), 0);
        EXPECT_EQ(back, c.plain);
    }
}

TEST(CipherObject, AesFeedbackModeIsCfb64)
{
    // The object's AES mode 3 serves the module's 64-bit CFB mechanism: the first 8 bytes equal
    // CFB128's, the next 8 differ (the register has moved by only 8 bytes).
    const Bytes key = random_bytes(16, 1), iv = random_bytes(16, 2), data = random_bytes(16, 3);
    int32_t id = import_key(key, CR_KEY_AES128);
    Cipher c;
    ASSERT_EQ(cipher_init(c.h, CR_ALG_AES128, 0, CR_MODE_CFB, id, iv.data(), 16, 0, nullptr, 0), 0);
    Bytes out(16);
    uint32_t out_len;
    ASSERT_EQ(cipher_encrypt(c.h, data.data(), 16, out.data(), &out_len), 0);
    // openssl's plain cfb name means full 128-bit feedback, which makes it the contrast here and
    // not the expected result for the whole message.
    const Bytes cfb128 = openssl("enc -aes-128-cfb -nopad -K " + to_hex(key) + " -iv " + to_hex(iv), data);
    EXPECT_EQ(to_hex(out.data(), 8), to_hex(cfb128.data(), 8));
    // CFB128 takes bytes 8 to 15 from the same encrypted IV as bytes 0 to 7. With 64-bit feedback
    // the register is by then IV bytes 8 to 15 followed by the first 8 ciphertext bytes, and it is
    // encrypted anew.
    EXPECT_NE(to_hex(out.data() + 8, 8), to_hex(cfb128.data() + 8, 8));
}

TEST(CipherObject, InitRules)
{
    const Bytes k32 = random_bytes(32, 4);
    // aes_short is a 16-byte value imported with the AES-192 type. Its type fits CR_ALG_AES192 but
    // its length does not, and init reports that with the same code as a wrong type.
    const int32_t kuz = import_key(k32, CR_KEY_GOST3412_128), magma = import_key(k32, CR_KEY_GOST3412_64),
                  aes256 = import_key(k32, CR_KEY_AES256), aes_short = import_key(Bytes(k32.begin(), k32.begin() + 16), CR_KEY_AES192),
                  g89 = import_key(k32, CR_KEY_GOST28147), tdes = import_key(Bytes(k32.begin(), k32.begin() + 24), CR_KEY_DES3);
    // As long as the longest iv_len in the table, so no row makes init read past its end.
    const Bytes iv(32, 7);
    // The rows show the IV rules. For the GOST R 34.12 ciphers CTR takes half a block (8 or 4
    // bytes), CBC and OFB take whole blocks (32 passes, 24 and 12 fail), and CFB takes a block or
    // more without needing a multiple (17 passes, 15 fails). AES counter mode wants the full 16
    // bytes instead. An id that was not imported gives CR_ERR_KEY_TYPE, like a key of another
    // algorithm.
    const struct {
        int algorithm, parameter, mode;
        int32_t key;
        uint32_t iv_len;
        int expected;
    } cases[] = {
        {CR_ALG_GOST3412_128, 0, CR_MODE_CTR, kuz, 8, CR_OK},
        {CR_ALG_GOST3412_128, 0, CR_MODE_CTR, kuz, 16, CR_ERR_PARAM},
        {CR_ALG_GOST3412_128, 0, CR_MODE_CFB, kuz, 15, CR_ERR_PARAM},
        {CR_ALG_GOST3412_128, 0, CR_MODE_CFB, kuz, 17, CR_OK},
        {CR_ALG_GOST3412_128, 0, CR_MODE_CBC, kuz, 32, CR_OK},
        {CR_ALG_GOST3412_128, 0, CR_MODE_OFB, kuz, 24, CR_ERR_PARAM},
        {CR_ALG_GOST3412_128, 0, 9, kuz, 16, CR_ERR_MODE},
        {CR_ALG_GOST3412_64, 0, CR_MODE_CTR, magma, 4, CR_OK},
        {CR_ALG_GOST3412_64, 0, CR_MODE_CTR, magma, 8, CR_ERR_PARAM},
        {CR_ALG_GOST3412_64, 0, CR_MODE_CBC, magma, 12, CR_ERR_PARAM},
        {CR_ALG_GOST3412_64, 0, CR_MODE_ECB, kuz, 0, CR_ERR_KEY_TYPE},
        {CR_ALG_GOST28147, 3, CR_MODE_CTR, g89, 8, CR_OK},
        {CR_ALG_GOST28147, 3, CR_MODE_CBC, g89, 8, CR_ERR_MODE},
        {CR_ALG_GOST28147, 9, CR_MODE_CTR, g89, 8, CR_ERR_PARAM},
        {CR_ALG_AES256, 0, CR_MODE_CTR, aes256, 16, CR_OK},
        {CR_ALG_AES256, 0, CR_MODE_CTR, aes256, 8, CR_ERR_PARAM},
        {CR_ALG_AES128, 0, CR_MODE_ECB, aes256, 0, CR_ERR_KEY_TYPE},
        {CR_ALG_AES192, 0, CR_MODE_ECB, aes_short, 0, CR_ERR_KEY_TYPE},
        {CR_ALG_DES3, 0, CR_MODE_OFB, tdes, 8, CR_OK},
        {CR_ALG_DES3, 0, CR_MODE_OFB, tdes, 16, CR_ERR_PARAM},
        {CR_ALG_DES3, 0, CR_MODE_ECB, 0x7fffff00, 0, CR_ERR_KEY_TYPE},
        {21, 0, CR_MODE_ECB, kuz, 0, CR_ERR_ALGORITHM},
    };
    for (const auto &c : cases) {
        // A new handle for each row, so the outcome cannot depend on what an earlier row left
        // behind.
        Cipher obj;
        EXPECT_EQ(cipher_init(obj.h, c.algorithm, c.parameter, c.mode, c.key, iv.data(), c.iv_len, 0, nullptr, 0), c.expected)
            << c.algorithm << " mode " << c.mode << " iv " << c.iv_len;
    }
    // Algorithm, mode and key are valid together, which leaves the null handle as the reason for
    // the error.
    EXPECT_EQ(cipher_init(nullptr, CR_ALG_AES256, 0, CR_MODE_ECB, aes256, nullptr, 0, 0, nullptr, 0), CR_ERR_BAD_OBJECT);
    Cipher obj;
    // The length 16 is right for AES CBC, so it is the null IV pointer that is refused.
    EXPECT_EQ(cipher_init(obj.h, CR_ALG_AES256, 0, CR_MODE_CBC, aes256, nullptr, 16, 0, nullptr, 0), CR_ERR_PARAM);
}

TEST(CipherObject, KeyReferencesFollowInitAndFree)
{
    const int32_t a = import_key(random_bytes(32, 5), CR_KEY_GOST3412_128);
    const int32_t b = import_key(random_bytes(32, 6), CR_KEY_GOST3412_128);
    // A bare handle instead of Cipher, because the last check needs the handle freed before the
    // test ends.
    cr_handle_t *h = cipher_alloc();
    ASSERT_EQ(cipher_init(h, CR_ALG_GOST3412_128, 0, CR_MODE_ECB, a, nullptr, 0, 0, nullptr, 0), 0);
    // clear_secret serves as the probe for references: it refuses a key that a handle still uses.
    EXPECT_EQ(clear_secret(a), CR_ERR_KEY_IN_USE);
    ASSERT_EQ(cipher_init(h, CR_ALG_GOST3412_128, 0, CR_MODE_ECB, b, nullptr, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(clear_secret(a), 0); // re-init released the first key
    EXPECT_EQ(clear_secret(b), CR_ERR_KEY_IN_USE);
    // A failed init leaves no reference and an unusable object.
    EXPECT_EQ(cipher_init(h, CR_ALG_GOST3412_128, 0, CR_MODE_CTR, b, nullptr, 0, 0, nullptr, 0), CR_ERR_PARAM);
    uint8_t buf[16] = {0};
    uint32_t out_len;
    // The earlier ECB setup on b must not survive the failed init, or this call would succeed. The
    // exact error code is left open.
    EXPECT_NE(cipher_encrypt(h, buf, 16, buf, &out_len), 0);
    cipher_free(h);
    // This would still report the key as in use if the successful init on b or the failed one had
    // left a reference behind.
    EXPECT_EQ(clear_secret(b), 0);
}

// Each call covers one 8-byte block. Encryption uses keystream block k1 and the decryption after
// it uses k2, so dec is data ^ k1 ^ k2 and not data. A round trip therefore needs a second handle
// or a new init.
TEST(CipherObject, CounterModeSharesOneContextBetweenDirections)
{
    const int32_t id = import_key(random_bytes(32, 7), CR_KEY_GOST28147);
    Cipher c;
    const Bytes iv = random_bytes(8, 8), data = random_bytes(8, 9);
    ASSERT_EQ(cipher_init(c.h, CR_ALG_GOST28147, 1, CR_MODE_CTR, id, iv.data(), 8, 0, nullptr, 0), 0);
    Bytes enc(8), dec(8);
    uint32_t n;
    ASSERT_EQ(cipher_encrypt(c.h, data.data(), 8, enc.data(), &n), 0);
    ASSERT_EQ(cipher_decrypt(c.h, enc.data(), 8, dec.data(), &n), 0);
    EXPECT_NE(dec, data);
}

// Usage limits: each row starts a fresh key at a counter, runs calls and checks codes, output
// lengths and the final counter.
struct LimitCall {
    // Bytes asked for in one call.
    uint32_t len;
    int expected;
    // Has to be read together with the code. With 16 bytes left, a call for 32 gives
    // CR_ERR_KEY_LIMIT and 16, the part processed. Once nothing is left, the rows expect the same
    // code with out_len equal to the requested length, while the count stays where it was.
    uint32_t out_len;
};

struct LimitRow {
    const char *name;
    int algorithm, parameter, mode;
    uint8_t key_type;
    uint32_t iv_len;
    // Marks the key with key_meshing_secret before init. The row that uses it processes 8192 bytes
    // and expects the count to remain 0.
    bool meshing;
    // Processed count given to the key before the handle is set up.
    uint64_t start;
    std::vector<LimitCall> calls;
    uint64_t final_count;
};

TEST(CipherObject, UsageLimitTable)
{
    // The 64-bit limit goes with the ciphers of 8-byte blocks, GOST 28147 and Magma, and the
    // 128-bit one with Kuznyechik.
    const uint64_t l64 = CIPHER_LIMIT_64, l128 = CIPHER_LIMIT_128;
    // The limit itself may be reached: in the row with 24 bytes left, a call for 24 succeeds and
    // the next byte is refused. In the first row 48 are left, so 32 pass, then 16 of 32, then
    // none. CBC with 8 left cuts a 16-byte call to one block. The ECB row starts at the limit and
    // still succeeds with its count unchanged.
    const LimitRow rows[] = {
        {"gost89 ctr reaches limit", CR_ALG_GOST28147, 1, CR_MODE_CTR, CR_KEY_GOST28147, 8, false, l64 - 48,
         {{32, CR_OK, 32}, {32, CR_ERR_KEY_LIMIT, 16}, {8, CR_ERR_KEY_LIMIT, 8}}, l64},
        {"gost89 cfb meshing has no limit", CR_ALG_GOST28147, 1, CR_MODE_CFB, CR_KEY_GOST28147, 8, true, 0,
         {{4096, CR_OK, 4096}, {4096, CR_OK, 4096}}, 0},
        {"magma cbc cut to a whole block", CR_ALG_GOST3412_64, 0, CR_MODE_CBC, CR_KEY_GOST3412_64, 8, false, l64 - 8,
         {{16, CR_ERR_KEY_LIMIT, 8}, {8, CR_ERR_KEY_LIMIT, 8}}, l64},
        {"magma exactly to the limit", CR_ALG_GOST3412_64, 0, CR_MODE_OFB, CR_KEY_GOST3412_64, 8, false, l64 - 24,
         {{24, CR_OK, 24}, {1, CR_ERR_KEY_LIMIT, 1}}, l64},
        {"kuznyechik ctr large limit", CR_ALG_GOST3412_128, 0, CR_MODE_CTR, CR_KEY_GOST3412_128, 8, false, l128 - 16,
         {{32, CR_ERR_KEY_LIMIT, 16}, {16, CR_ERR_KEY_LIMIT, 16}}, l128},
        {"ecb is never counted", CR_ALG_GOST3412_128, 0, CR_MODE_ECB, CR_KEY_GOST3412_128, 0, false, l128,
         {{32, CR_OK, 32}}, l128},
        {"aes is never counted", CR_ALG_AES256, 0, CR_MODE_CTR, CR_KEY_AES256, 16, false, 0, {{4096, CR_OK, 4096}}, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // All the key types in the table take 32 bytes, so one length serves every row.
        const int32_t id = import_key(random_bytes(32, 10), r.key_type);
        // The count is raised before init, because the handle should meet a key that is already
        // partly used.
        use_key(id, r.start);
        if (r.meshing) {
            ASSERT_EQ(key_meshing_secret(id), 0);
        }
        Cipher c;
        const Bytes iv(r.iv_len, 1);
        ASSERT_EQ(cipher_init(c.h, r.algorithm, r.parameter, r.mode, id, iv.data(), r.iv_len, 0, nullptr, 0), 0);
        // The calls share one handle and run in order; each starts from the count the previous one
        // left.
        for (const auto &call : r.calls) {
            Bytes in(call.len, 0x33), out(call.len, 0);
            // Reset for each call, so a length left over from the previous call cannot pass for a
            // new one.
            uint32_t out_len = 0;
            // EXPECT lets the later calls and the final count still be checked after a mismatch.
            EXPECT_EQ(cipher_encrypt(c.h, in.data(), call.len, out.data(), &out_len), call.expected) << call.len;
            EXPECT_EQ(out_len, call.out_len) << call.len;
        }
        EXPECT_EQ(processed_of(id), r.final_count);
    }
}

// Several objects on one key in several threads: the count is checked and raised in one step, so
// together they process exactly what the key has left, never more.
TEST(CipherObject, ThreadsSharingAKeyNeverPassItsLimit)
{
    // Room for 256 / 8 = 32 successful calls, shared by the four threads. As a multiple of the
    // 8-byte call size it is used up without a partly processed call.
    constexpr uint64_t kLeft = 256;
    constexpr int kThreads = 4;
    // A race depends on timing, so the attempt is repeated, each time with a new key whose count
    // starts below the limit.
    for (int round = 0; round < 200; round++) {
        const int32_t id = import_key(random_bytes(32, 13), CR_KEY_GOST3412_64);
        use_key(id, CIPHER_LIMIT_64 - kLeft);
        // One handle per thread, because a handle carries its own mode state; the key and its
        // count are what the threads share.
        std::array<Cipher, kThreads> ciphers;
        const Bytes iv(8, 4);
        for (auto &c : ciphers)
            ASSERT_EQ(cipher_init(c.h, CR_ALG_GOST3412_64, 0, CR_MODE_OFB, id, iv.data(), 8, 0, nullptr, 0), 0);
        // Sums the bytes of successful calls independently of the key list's own count.
        std::atomic<uint64_t> done{0};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            // t is captured by value, since the loop changes it while the threads are already
            // running.
            threads.emplace_back([&, t] {
                ready++;
                // Spins until all four threads have arrived, so that they compete for the 32
                // calls. Otherwise the first thread could use them all before the others start.
                while (ready.load() < kThreads) {
                }
                uint8_t buf[8] = {0};
                for (;;) {
                    uint32_t n = 0;
                    if (cipher_encrypt(ciphers[t].h, buf, sizeof buf, buf, &n) != CR_OK)
                        break;
                    done += sizeof buf;
                }
            });
        }
        // Joining comes before the totals are read and before the handles used by the threads are
        // freed at the end of the round.
        for (auto &th : threads)
            th.join();
        ASSERT_EQ(processed_of(id), CIPHER_LIMIT_64) << "round " << round;
        // The count alone could look right while too much was processed: if two threads both saw
        // the last 8 bytes free, both calls would succeed and done would be 264.
        ASSERT_EQ(done.load(), kLeft) << "round " << round;
    }
}

TEST(CipherObject, ExhaustedKeyRefusesCountedModesAtInitButNotEcb)
{
    const int32_t id = import_key(random_bytes(32, 11), CR_KEY_GOST3412_64);
    // Leaves exactly nothing, the smallest count at which init of a counted mode is refused.
    use_key(id, CIPHER_LIMIT_64);
    Cipher c;
    const Bytes iv(8, 2);
    EXPECT_EQ(cipher_init(c.h, CR_ALG_GOST3412_64, 0, CR_MODE_CBC, id, iv.data(), 8, 0, nullptr, 0), CR_ERR_KEY_LIMIT);
    // The same handle is used again, which also shows that a failed init does not prevent a later
    // one.
    ASSERT_EQ(cipher_init(c.h, CR_ALG_GOST3412_64, 0, CR_MODE_ECB, id, nullptr, 0, 0, nullptr, 0), 0);
    uint8_t buf[8] = {0};
    uint32_t n;
    EXPECT_EQ(cipher_encrypt(c.h, buf, 8, buf, &n), 0);
}

// Uses two handles in different modes, one encrypting 32 bytes and the other decrypting 16. The
// key's count is their sum, 48, so neither a new handle nor the other direction starts a count of
// its own.
TEST(CipherObject, CountIsPerKeyAcrossObjectsAndDirections)
{
    const int32_t id = import_key(random_bytes(32, 12), CR_KEY_GOST3412_128);
    Cipher a, b;
    const Bytes iv(16, 3);
    ASSERT_EQ(cipher_init(a.h, CR_ALG_GOST3412_128, 0, CR_MODE_CBC, id, iv.data(), 16, 0, nullptr, 0), 0);
    ASSERT_EQ(cipher_init(b.h, CR_ALG_GOST3412_128, 0, CR_MODE_OFB, id, iv.data(), 16, 0, nullptr, 0), 0);
    Bytes buf(48);
    uint32_t n;
    ASSERT_EQ(cipher_encrypt(a.h, buf.data(), 32, buf.data(), &n), 0);
    ASSERT_EQ(cipher_decrypt(b.h, buf.data(), 16, buf.data(), &n), 0);
    EXPECT_EQ(processed_of(id), 48u);
}

// RSA decryption through the object, with ciphertexts made by openssl from the fixture key.
const Bytes kRsaN = hex(
    "bd7d12f778d4c1eb5ca13575644e4470d16131464a56e907f9e3bf581e0be810316d556e292b22bf0112ba17182f6392"
    "5a6c94e00c1381510af417b29325dcbd070afeee79079bcd18d186ceaace421a1fd5449c8b73b946fe890528ea2db1ee"
    "2c4d0558ce566810adc4de00537dc364c7c2cb5ac2a2927eb0da107be09c75b3");
// Must belong to kRsaN and to rsa1024.pem: openssl encrypts with the file, while the object
// decrypts with these two values.
const Bytes kRsaD = hex(
    "3e6deec9c9ed8ed65476687e7cc5ac96dee4feaf01df1077a844f8cdb75884e490e44cb936a71793866efd108ecf4e26"
    "f1d3c458eca1a0816af270bc4ceeb482a0f8f294a69c0ceccaa5cab3f7fb71b9f16159e1588b70376c79d9295a41a9ba"
    "5b30c2128d3d42826da1aedd3ca8720031bcb078889743ff4f3f76d2685a3e01");

// Imports the private exponent alone, 128 bytes for 1024 bits, with the public exponent kept as a
// key attribute. The modulus is not part of the key and is passed to each cipher_init.
int32_t import_rsa_key()
{
    int32_t id = 0;
    EXPECT_EQ(import_plain(kRsaD.data(), 128, CR_KEY_RSA_PRIVATE, CR_PARAM_RSA_E65537, &id), 0);
    return id;
}

TEST(CipherObject, RsaDecryptionOfOpensslCiphertexts)
{
    const std::string pem = CIPHER_TEST_DIR "/rsa1024.pem";
    // Short enough for all three paddings: in 128 bytes PKCS#1 v1.5 leaves 117 for the message,
    // OAEP with SHA-1 leaves 86 and OAEP with SHA-256 leaves 62.
    const Bytes message = random_bytes(40, 20);
    const struct {
        // The object gets one hash for OAEP, so the SHA-256 row sets both the label digest and the
        // MGF1 digest of openssl to it.
        int mode, hash;
        std::string options;
    } cases[] = {
        {CR_MODE_RSA_PKCS1, 0, ""},
        {CR_MODE_RSA_OAEP, CR_ALG_SHA1, " -pkeyopt rsa_padding_mode:oaep"},
        {CR_MODE_RSA_OAEP, CR_ALG_SHA256,
         " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256"},
    };
    const int32_t id = import_rsa_key();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        const Bytes ct = openssl("pkeyutl -encrypt -inkey " + pem + c.options, message);
        ASSERT_EQ(ct.size(), 128u);
        Cipher obj;
        // RSA takes no IV; the modulus travels in the last two arguments instead.
        ASSERT_EQ(cipher_init(obj.h, CR_ALG_RSA1024, CR_PARAM_RSA_E65537, c.mode, id, nullptr, 0, c.hash, kRsaN.data(), 128), 0);
        Bytes out(128);
        uint32_t out_len = 0;
        ASSERT_EQ(cipher_decrypt(obj.h, ct.data(), 128, out.data(), &out_len), 0);
        // Cut to the recovered length before comparing, since the buffer is as large as the
        // modulus and the message is 40 bytes.
        out.resize(out_len);
        EXPECT_EQ(out, message);
        // The RSA handle decrypts only. Encryption is refused with a mode error even though the
        // handle is properly initialised.
        EXPECT_EQ(cipher_encrypt(obj.h, message.data(), 40, out.data(), &out_len), CR_ERR_MODE);
        // The ciphertext must be as long as the modulus, so one byte less is refused.
        EXPECT_EQ(cipher_decrypt(obj.h, ct.data(), 127, out.data(), &out_len), CR_ERR_RSA_INPUT);
    }
}

TEST(CipherObject, RsaInitRules)
{
    const int32_t id = import_rsa_key();
    const int32_t aes = import_key(random_bytes(16, 21), CR_KEY_AES128);
    // Every row is meant to fail. OAEP needs a hash the object supports, so neither SHA-224 nor 0
    // will do, while PKCS#1 rows pass 0. The parameter must be a known exponent and also match the
    // attribute stored with the key, and the modulus length must fit the algorithm: 127 bytes is
    // not RSA-1024.
    const struct {
        int algorithm, parameter, mode, hash;
        int32_t key;
        uint32_t modulus_len;
        int expected;
    } cases[] = {
        {CR_ALG_RSA1024, CR_PARAM_RSA_E65537, CR_MODE_RSA_OAEP, CR_ALG_SHA224, id, 128, CR_ERR_ALGORITHM},
        {CR_ALG_RSA1024, CR_PARAM_RSA_E65537, CR_MODE_RSA_OAEP, 0, id, 128, CR_ERR_ALGORITHM},
        {CR_ALG_RSA1024, 43, CR_MODE_RSA_PKCS1, 0, id, 128, CR_ERR_PARAM},
        {CR_ALG_RSA1024, CR_PARAM_RSA_E3, CR_MODE_RSA_PKCS1, 0, id, 128, CR_ERR_KEY_TYPE}, // attribute differs
        {CR_ALG_RSA2048, CR_PARAM_RSA_E65537, CR_MODE_RSA_PKCS1, 0, id, 128, CR_ERR_KEY_TYPE},
        {CR_ALG_RSA1024, CR_PARAM_RSA_E65537, CR_MODE_RSA_PKCS1, 0, id, 127, CR_ERR_KEY_TYPE},
        {CR_ALG_RSA1024, CR_PARAM_RSA_E65537, CR_MODE_RSA_PKCS1, 0, aes, 128, CR_ERR_KEY_TYPE},
        {CR_ALG_RSA1024, CR_PARAM_RSA_E65537, CR_MODE_CBC, 0, id, 128, CR_ERR_MODE},
    };
    for (const auto &c : cases) {
        Cipher obj;
        EXPECT_EQ(cipher_init(obj.h, c.algorithm, c.parameter, c.mode, c.key, nullptr, 0, c.hash, kRsaN.data(), c.modulus_len),
                  c.expected)
            << c.algorithm << " " << c.parameter << " " << c.mode << " " << c.hash;
    }
    EXPECT_EQ(clear_secret(id), 0); // no failed init kept a reference
}

} // namespace
