// RSA against OpenSSL: PKCS #1 v1.5 signatures made by `openssl pkeyutl` verify for every modulus
// size and hash, our signatures verify in OpenSSL, and OpenSSL's v1.5 and OAEP encryptions decrypt.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "../../ec/tests/test_util.h"
#include "modcrypto/rsa.h"

namespace {

struct Deleter {
    void operator()(rsa_ctx *c) const { _rsa_free(c); }
};
using Rsa = std::unique_ptr<rsa_ctx, Deleter>;

struct Key {
    int bits;
    Bytes n, d;
    std::filesystem::path pem;
};

// Generates a key with openssl and reads n and d from its DER structure.
Key makeKey(const ScratchDir &dir, int bits)
{
    Key k;
    k.bits = bits;
    k.pem = dir.path() / ("key" + std::to_string(bits) + ".pem");
    runCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
               " -pkeyopt rsa_keygen_pubexp:65537 -out " + k.pem.string() + " 2>&1");
    std::string parsed = runCommand("openssl rsa -in " + k.pem.string() + " -traditional -outform DER 2>/dev/null | openssl asn1parse -inform DER");
    std::istringstream lines(parsed);
    std::string line;
    std::vector<std::string> ints;
    while (std::getline(lines, line)) {
        size_t pos = line.find("INTEGER");
        if (pos != std::string::npos)
            ints.push_back(line.substr(line.rfind(':') + 1));
    }
    if (ints.size() < 4) {
        ADD_FAILURE() << parsed;
        return k;
    }
    size_t len = (size_t)(bits + 7) / 8;
    k.n = hexBytes(ints[1], len);
    k.d = hexBytes(ints[3], len);
    return k;
}

struct Hash {
    int type;
    const char *name;
    size_t len;
};
const Hash kHashes[] = {{3, "sha1", 20}, {4, "sha224", 28}, {5, "sha256", 32}, {6, "sha384", 48}, {7, "sha512", 64}};

class RsaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new ScratchDir;
        for (int bits : {1024, 1280, 1536, 1792, 2048})
            keys.push_back(makeKey(*dir, bits));
    }
    static void TearDownTestSuite()
    {
        keys.clear();
        delete dir;
    }
    static ScratchDir *dir;
    static std::vector<Key> keys;

    Rsa load(const Key &k, bool withPrivate = true)
    {
        Rsa ctx(_rsa_alloc());
        EXPECT_EQ(_rsa_init(ctx.get(), k.bits, 65537, withPrivate ? k.d.data() : nullptr, k.n.data()), 0);
        return ctx;
    }
};
ScratchDir *RsaTest::dir;
std::vector<Key> RsaTest::keys;

TEST_F(RsaTest, OpensslSignaturesVerifyAndOursVerifyInOpenssl)
{
    const auto hashFile = dir->path() / "hash.bin", sigFile = dir->path() / "sig.bin";
    for (const auto &k : keys) {
        Rsa ctx = load(k);
        for (const auto &h : kHashes) {
            SCOPED_TRACE(std::to_string(k.bits) + " " + h.name);
            Bytes hash(h.len);
            for (size_t i = 0; i < h.len; i++)
                hash[i] = (uint8_t)(i * 7 + k.bits + h.type);
            writeFile(hashFile, hash);
            runCommand("openssl pkeyutl -sign -inkey " + k.pem.string() + " -pkeyopt digest:" + h.name + " -in " +
                       hashFile.string() + " -out " + sigFile.string() + " 2>&1");
            Bytes sig = readFile(sigFile);
            ASSERT_EQ(sig.size(), k.n.size());
            EXPECT_EQ(_rsa_pkcs1_verify(ctx.get(), h.type, hash.data(), (int)h.len, sig.data()), 0);
            Bytes badHash = hash;
            badHash[0] ^= 1;
            EXPECT_EQ(_rsa_pkcs1_verify(ctx.get(), h.type, badHash.data(), (int)h.len, sig.data()), CR_ERR_SIGNATURE);
            Bytes badSig = sig;
            badSig[sig.size() / 2] ^= 1;
            int rc = _rsa_pkcs1_verify(ctx.get(), h.type, hash.data(), (int)h.len, badSig.data());
            EXPECT_TRUE(rc == CR_ERR_RSA_PADDING || rc == CR_ERR_RSA_INPUT) << std::hex << rc;

            Bytes ours(k.n.size());
            ASSERT_EQ(_rsa_pkcs1_sign(ctx.get(), h.type, hash.data(), (int)h.len, ours.data()), 0);
            EXPECT_EQ(ours, sig) << "v1.5 signatures are deterministic";
        }
        // a signature checked by openssl itself
        writeFile(sigFile, Bytes(k.n.size()));
        Bytes hash(32, 0x42), ours(k.n.size());
        writeFile(hashFile, hash);
        ASSERT_EQ(_rsa_pkcs1_sign(ctx.get(), 5, hash.data(), 32, ours.data()), 0);
        writeFile(sigFile, ours);
        std::string out = runCommand("openssl pkeyutl -verify -inkey " + k.pem.string() + " -pkeyopt digest:sha256 -in " +
                                     hashFile.string() + " -sigfile " + sigFile.string() + " 2>&1");
        EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
    }
}

TEST_F(RsaTest, OpensslEncryptionsDecrypt)
{
    const auto plainFile = dir->path() / "plain.bin", encFile = dir->path() / "enc.bin";
    for (const auto &k : keys) {
        Rsa ctx = load(k);
        Bytes plain(37);
        for (size_t i = 0; i < plain.size(); i++)
            plain[i] = (uint8_t)(i + k.bits);
        writeFile(plainFile, plain);
        runCommand("openssl pkeyutl -encrypt -inkey " + k.pem.string() + " -pkeyopt rsa_padding_mode:pkcs1 -in " +
                   plainFile.string() + " -out " + encFile.string() + " 2>&1");
        Bytes enc = readFile(encFile), out(plain.size());
        size_t len = plain.size() - 1;
        EXPECT_EQ(_rsa_pkcs1_decrypt(ctx.get(), enc.data(), out.data(), &len), CR_ERR_BUFFER_SMALL);
        EXPECT_EQ(len, plain.size() - 1) << "v1.5 does not report the needed length";
        len = out.size();
        ASSERT_EQ(_rsa_pkcs1_decrypt(ctx.get(), enc.data(), out.data(), &len), 0);
        EXPECT_EQ(out, plain);
        plain.resize(20); // fits every hash with the shortest modulus
        writeFile(plainFile, plain);
        out.resize(plain.size());
        for (const auto &h : kHashes) {
            if (h.type == 4)
                continue; // no OAEP with SHA-224 here
            SCOPED_TRACE(std::to_string(k.bits) + " OAEP " + h.name);
            if (k.n.size() < 2 * h.len + 2) {
                Bytes in(k.n.size(), 0);
                size_t l = 100;
                EXPECT_EQ(_rsa_decrypt_oaep(ctx.get(), h.type, in.data(), out.data(), &l), CR_ERR_BLOCK_LENGTH);
                continue;
            }
            runCommand("openssl pkeyutl -encrypt -inkey " + k.pem.string() +
                       " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:" + h.name + " -pkeyopt rsa_mgf1_md:" +
                       h.name + " -in " + plainFile.string() + " -out " + encFile.string() + " 2>&1");
            enc = readFile(encFile);
            len = plain.size() - 1;
            EXPECT_EQ(_rsa_decrypt_oaep(ctx.get(), h.type, enc.data(), out.data(), &len), CR_ERR_BUFFER_SMALL);
            EXPECT_EQ(len, plain.size()) << "OAEP reports the needed length";
            std::fill(out.begin(), out.end(), 0);
            ASSERT_EQ(_rsa_decrypt_oaep(ctx.get(), h.type, enc.data(), out.data(), &len), 0);
            EXPECT_EQ(out, plain);
            enc[5] ^= 1;
            EXPECT_EQ(_rsa_decrypt_oaep(ctx.get(), h.type, enc.data(), out.data(), &len), CR_ERR_RSA_INPUT);
        }
    }
}

// OAEP blocks built here and encrypted raw by openssl: a well-formed block decrypts, and a block whose
// padding holds a non-zero byte before the 0x01 separator is refused like any other bad padding.
TEST_F(RsaTest, OaepPaddingMustBeZerosBeforeTheSeparator)
{
    const Key &k = keys[0];
    Rsa ctx = load(k);
    const auto emFile = dir->path() / "em.bin", encFile = dir->path() / "em.enc";
    const size_t len = k.n.size(), hlen = 32, dblen = len - hlen - 1;
    const Bytes message = {'o', 'a', 'e', 'p'};
    auto encryptBlock = [&](uint8_t junk) {
        Bytes db(dblen, 0), seed(hlen, 0x5A), mask(dblen), seedMask(hlen);
        std::copy(oaep_get_lhash(5), oaep_get_lhash(5) + hlen, db.begin());
        const size_t sep = dblen - message.size() - 1;
        db[sep] = 0x01;
        std::copy(message.begin(), message.end(), db.begin() + (long)sep + 1);
        db[sep - 3] = junk; // inside the zero padding
        mgf(5, seed.data(), hlen, mask.data(), dblen);
        for (size_t i = 0; i < dblen; i++)
            db[i] ^= mask[i];
        mgf(5, db.data(), dblen, seedMask.data(), hlen);
        for (size_t i = 0; i < hlen; i++)
            seed[i] ^= seedMask[i];
        Bytes em(1, 0);
        em.insert(em.end(), seed.begin(), seed.end());
        em.insert(em.end(), db.begin(), db.end());
        writeFile(emFile, em);
        runCommand("openssl pkeyutl -encrypt -inkey " + k.pem.string() + " -pkeyopt rsa_padding_mode:none -in " +
                   emFile.string() + " -out " + encFile.string() + " 2>&1");
        return readFile(encFile);
    };
    Bytes out(len);
    size_t outLen = out.size();
    Bytes good = encryptBlock(0x00);
    ASSERT_EQ(_rsa_decrypt_oaep(ctx.get(), 5, good.data(), out.data(), &outLen), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + (long)outLen), message);
    for (uint8_t junk : {0x02, 0x80, 0xFF}) {
        Bytes bad = encryptBlock(junk);
        outLen = out.size();
        EXPECT_EQ(_rsa_decrypt_oaep(ctx.get(), 5, bad.data(), out.data(), &outLen), CR_ERR_RSA_INPUT) << (int)junk;
    }
}

TEST_F(RsaTest, KeyLoadingAndFormatErrors)
{
    const Key &k = keys[0]; // 1024 bits
    Rsa ctx(_rsa_alloc());
    EXPECT_EQ(_rsa_init(ctx.get(), 1025, 65537, nullptr, concat(Bytes(1, 0), k.n).data()), CR_ERR_PARAM);
    Bytes shortN = k.n;
    shortN[0] = 0x7F; // a 1023-bit number offered as 1024 bits
    EXPECT_EQ(_rsa_init(ctx.get(), 1024, 65537, nullptr, shortN.data()), CR_ERR_PARAM);
    EXPECT_EQ(_rsa_init(ctx.get(), 64, 65537, nullptr, k.n.data()), CR_ERR_RSA_INPUT);
    EXPECT_EQ(_rsa_init(ctx.get(), 1024, 1, nullptr, k.n.data()), CR_ERR_RSA_INPUT);
    EXPECT_EQ(_rsa_init(ctx.get(), 1024, 65537, nullptr, nullptr), CR_ERR_RSA_INPUT);
    ASSERT_EQ(_rsa_init(ctx.get(), 1024, 65537, k.d.data(), k.n.data()), 0);
    Bytes out(128), tooBig = k.n;
    EXPECT_EQ(rsa_public(ctx.get(), tooBig.data(), out.data()), CR_ERR_RSA_INPUT) << "value not below N";

    // SHA-1 accepts the DigestInfo with and without NULL parameters; a SHA-256 encoding under
    // another hash type is a format error; MD5-sized hashes are a format error
    Bytes hash(20, 0x33);
    Bytes t1 = concat(hexBytes("301F300706052B0E03021A0414"), hash);
    Bytes sig(128);
    ASSERT_EQ(_rsa_pkcs1_sign(ctx.get(), 0, t1.data(), (int)t1.size(), sig.data()), 0);
    EXPECT_EQ(_rsa_pkcs1_verify(ctx.get(), 3, hash.data(), 20, sig.data()), 0);
    ASSERT_EQ(_rsa_pkcs1_sign(ctx.get(), 3, hash.data(), 20, sig.data()), 0);
    EXPECT_EQ(_rsa_pkcs1_verify(ctx.get(), 3, hash.data(), 20, sig.data()), 0);
    EXPECT_EQ(_rsa_pkcs1_verify(ctx.get(), 2, hash.data(), 16, sig.data()), CR_ERR_RSA_PADDING);
    Bytes h256(32, 0x44);
    ASSERT_EQ(_rsa_pkcs1_sign(ctx.get(), 5, h256.data(), 32, sig.data()), 0);
    for (int type : {3, 4, 6, 7})
        EXPECT_EQ(_rsa_pkcs1_verify(ctx.get(), type, h256.data(), 32, sig.data()), CR_ERR_RSA_PADDING) << type;
    EXPECT_EQ(_rsa_pkcs1_verify(ctx.get(), 5, h256.data(), 32, sig.data()), 0);
    EXPECT_EQ(_rsa_pkcs1_sign(ctx.get(), 2, hash.data(), 16, sig.data()), CR_ERR_RSA_INPUT);

    // a v1.5 block whose padding runs to the end without a 00 byte
    Bytes em(128, 0xFF);
    em[0] = 0;
    em[1] = 2;
    Bytes enc(128);
    Rsa pub(_rsa_alloc());
    ASSERT_EQ(_rsa_init(pub.get(), 1024, 65537, nullptr, k.n.data()), 0);
    ASSERT_EQ(rsa_public(pub.get(), em.data(), enc.data()), 0);
    size_t len = out.size();
    EXPECT_EQ(_rsa_pkcs1_decrypt(ctx.get(), enc.data(), out.data(), &len), CR_ERR_RSA_PADDING);
    // at least eight non-zero padding bytes: the separator at index 10 or later
    for (size_t separator : {2u, 3u, 9u, 10u, 11u}) {
        Bytes block(128, 0x5A);
        block[0] = 0;
        block[1] = 2;
        block[separator] = 0;
        ASSERT_EQ(rsa_public(pub.get(), block.data(), enc.data()), 0);
        len = out.size();
        const int rc = _rsa_pkcs1_decrypt(ctx.get(), enc.data(), out.data(), &len);
        if (separator < 10) {
            EXPECT_EQ(rc, CR_ERR_RSA_PADDING) << separator;
        } else {
            ASSERT_EQ(rc, 0) << separator;
            EXPECT_EQ(len, 128 - separator - 1);
        }
    }
    // OAEP with SHA-512 needs at least 130 bytes of modulus
    EXPECT_EQ(_rsa_decrypt_oaep(ctx.get(), 7, enc.data(), out.data(), &len), CR_ERR_BLOCK_LENGTH);
    EXPECT_EQ(_rsa_pkcs1_verify(nullptr, 5, h256.data(), 32, sig.data()), CR_ERR_BAD_OBJECT);
    EXPECT_EQ(get_hash_len(4), 0);
    EXPECT_EQ(oaep_get_lhash(4), nullptr);
}

} // namespace
