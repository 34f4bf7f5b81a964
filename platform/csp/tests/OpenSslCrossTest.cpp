// The CSP against OpenSSL's GOST engine: hashes, signatures both ways, and RSA verification.

#include "base/text/Hex.h"
#include "platform/csp/tests/OpenSslTool.h"

#include <openssl/err.h>

#include <algorithm>

using namespace csptest;

namespace
{

// Checks the CSP's hashes and signatures against published values and against the openssl tool.
// Digests of the same bytes are compared as hex text. GOST keys made by openssl are imported into
// containers, and each side then verifies what the other has signed; the signature bytes are
// reversed on the way, because the two sides use opposite byte orders. RSA is tested for
// verification alone, with a public key blob put together by hand. Changed signatures must fail
// with NTE_BAD_SIGNATURE, so that acceptance means something.
Bytes reversed(Bytes bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

Bytes hashWithCsp(ALG_ID algorithm, const Bytes& data)
{
    // A verification context has no container, so hashing needs neither a key nor a password. The
    // value is copied out and the hash destroyed before the context goes out of scope.
    Context context(nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
    const HCRYPTHASH hash = hashOf(context.handle, algorithm, data);
    const Bytes value = hashValue(hash);
    CryptDestroyHash(hash);
    return value;
}

// Appends the value least significant byte first, as the fields of a key blob are stored: 65537,
// or 0x00010001, becomes 01 00 01 00.
void putWord(Bytes& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The digest has to suit the algorithm: the 1994 hash for 2001 keys, and for 2012 keys the hash of
// the same length as the key.
struct GostKeyCase {
    const char* algorithm;
    const char* paramSet;
    ALG_ID digest;
};

} // namespace

TEST(CspOpenSsl, KnownAnswers)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        // GOST R 34.11-2012, example M1 of the standard; SHA-256 "abc" of FIPS 180-2.
        const Bytes m1 = testsupport::toBytes("012345678901234567890123456789012345678901234567890123456789012");
        // The comparison is one of text, so the expected digests must be in upper case, as
        // bytes_to_hex writes them.
        EXPECT_EQ(conv::bytes_to_hex(hashWithCsp(CALG_GR3411_2012_256, m1)),
                  "9D151EEFD8590B89DAA6BA6CB74AF9275DD051026BB149A452FD84E5E57B5500");
        EXPECT_EQ(conv::bytes_to_hex(hashWithCsp(CALG_SHA_256, testsupport::toBytes("abc"))),
                  "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    });
}

TEST(CspOpenSsl, EveryHashEqualsOpensslDgst)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        writeOpensslConfig();
        Bytes data;
        // The length of 1000 is no multiple of the hashes' block sizes, so the padding of a
        // partial block is tested too: with 64-byte blocks, 15 full ones leave 40 bytes.
        for (int i = 0; i < 1000; ++i)
            data.push_back(static_cast<std::uint8_t>(i * 7));
        testsupport::writeBytes(work("data.bin"), data);
        const std::pair<ALG_ID, const char*> algorithms[] = {
            {CALG_GR3411, "md_gost94"}, {CALG_GR3411_2012_256, "md_gost12_256"},
            {CALG_GR3411_2012_512, "md_gost12_512"}, {CALG_SHA1, "sha1"}, {CALG_SHA_256, "sha256"},
            {CALG_SHA_384, "sha384"}, {CALG_SHA_512, "sha512"},
        };
        for (const auto& [algorithm, name] : algorithms) {
            const testsupport::CommandResult dgst = openssl(std::string("dgst -") + name + " -r data.bin");
            ASSERT_EQ(dgst.status, 0) << name;
            // With -r, openssl prints the digest first and the file name after a blank, so the
            // text before the first blank is the digest. It comes in lower case and is converted
            // to match bytes_to_hex.
            std::string expected = dgst.output.substr(0, dgst.output.find(' '));
            std::transform(expected.begin(), expected.end(), expected.begin(), ::toupper);
            EXPECT_EQ(conv::bytes_to_hex(hashWithCsp(algorithm, data)), expected) << name;
        }
    });
}

TEST(CspOpenSsl, ImportedEngineKeysSignBothWays)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        writeOpensslConfig();
        const GostKeyCase cases[] = {
            {"gost2001", "A", CALG_GR3411},          {"gost2001", "XA", CALG_GR3411},
            {"gost2012_256", "TCA", CALG_GR3411_2012_256}, {"gost2012_512", "A", CALG_GR3411_2012_512},
            {"gost2012_512", "B", CALG_GR3411_2012_512},   {"gost2012_512", "C", CALG_GR3411_2012_512},
        };
        const Bytes data = testsupport::toBytes("a document to sign");
        int index = 0;
        for (const GostKeyCase& row : cases) {
            const std::string label = std::string(row.algorithm) + " " + row.paramSet;
            // A number makes each name unique, since two rows may share an algorithm and the name
            // serves for both the files and the container.
            const std::string name = "key" + std::to_string(index++);
            ASSERT_EQ(openssl(std::string("genpkey -algorithm ") + row.algorithm + " -pkeyopt paramset:" +
                              row.paramSet + " -out " + name + ".pem")
                          .status,
                      0)
                << label;
            ASSERT_EQ(openssl("pkey -in " + name + ".pem -pubout -out " + name + ".pub").status, 0);
            const testsupport::CommandResult imported = testsupport::run(
                "echo secret | " ORVEX_CSP_ADMIN " import " + name + " " + work(name + ".pem"));
            ASSERT_EQ(imported.status, 0) << label;

            // One provider type opens the containers of all the rows, 2001 and 512-bit keys
            // included.
            Context context(name.c_str(), PROV_GOST_2012_256, 0);
            ASSERT_TRUE(setPassword(context.handle, "secret"));
            const HCRYPTHASH hash = hashOf(context.handle, row.digest, data);
            // The digest is read from the very hash object that is signed next, so openssl
            // verifies exactly the value that the CSP signed.
            const Bytes digest = hashValue(hash);
            const Bytes signature = sign(hash, AT_KEYEXCHANGE);
            ASSERT_FALSE(signature.empty()) << label;
            testsupport::writeBytes(work("digest.bin"), digest);
            // Reversing turns the whole signature around: in one of 64 bytes, byte 0 becomes byte
            // 63.
            testsupport::writeBytes(work("sig.bin"), reversed(signature));
            EXPECT_EQ(openssl("pkeyutl -verify -pubin -inkey " + name + ".pub -in digest.bin -sigfile sig.bin").status, 0)
                << label << ": the engine accepts the CSP's signature";

            // pkeyutl signs the digest as it stands and does not hash it again, so both sides work
            // on the same value.
            ASSERT_EQ(openssl("pkeyutl -sign -inkey " + name + ".pem -in digest.bin -out esig.bin").status, 0);
            // The engine's signature is turned into the CSP's order once, here; the later calls
            // use it in that form.
            Bytes engineSignature = reversed(testsupport::readBytes(work("esig.bin")));
            HCRYPTKEY key = 0;
            ASSERT_TRUE(CryptGetUserKey(context.handle, AT_KEYEXCHANGE, &key));
            // The hash object has already been read and signed, and it must still be usable for
            // verification.
            EXPECT_TRUE(CryptVerifySignatureA(hash, engineSignature.data(), static_cast<DWORD>(engineSignature.size()),
                                              key, nullptr, 0))
                << label << ": the CSP accepts the engine's signature " << std::hex << GetLastError();

            // The exported public key verifies in a verification context; a changed signature fails.
            DWORD length = 0;
            // The first call gives the length and the second fills a blob of that size.
            ASSERT_TRUE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &length));
            Bytes blob(length);
            ASSERT_TRUE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &length));
            // This context is of another provider type and has no container, so the imported blob
            // alone must supply the public key and its parameters.
            Context verifier(nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT);
            HCRYPTKEY publicKey = 0;
            ASSERT_TRUE(CryptImportKey(verifier.handle, blob.data(), length, 0, 0, &publicKey)) << label;
            // A hash belongs to the context that made it, so the data is hashed anew for the
            // verifier.
            const HCRYPTHASH again = hashOf(verifier.handle, row.digest, data);
            EXPECT_TRUE(CryptVerifySignatureA(again, signature.data(), static_cast<DWORD>(signature.size()), publicKey,
                                              nullptr, 0))
                << label;
            // One flipped bit spoils a signature that was accepted above, so the refusal can be
            // put down to the change.
            engineSignature[5] ^= 0x40;
            EXPECT_FALSE(CryptVerifySignatureA(again, engineSignature.data(),
                                               static_cast<DWORD>(engineSignature.size()), publicKey, nullptr, 0));
            EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE) << label;
            // The queue is checked after the refusal as well, as a failed verification is where
            // OpenSSL would leave an error behind.
            EXPECT_EQ(ERR_peek_error(), 0ul) << label << ": OpenSSL's error queue is left empty";
            // Hashes and keys are destroyed while their contexts are still open; the contexts
            // close at the end of the round.
            CryptDestroyHash(again);
            CryptDestroyKey(publicKey);
            CryptDestroyKey(key);
            CryptDestroyHash(hash);
        }
    });
}

TEST(CspOpenSsl, RsaSignaturesOfOpensslVerifyWithType24)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        writeOpensslConfig();
        const Bytes data = testsupport::toBytes("RSA signed text");
        testsupport::writeBytes(work("rsa-data.bin"), data);
        ASSERT_EQ(openssl("genrsa -out rsa.pem 2048").status, 0);
        ASSERT_EQ(openssl("dgst -sha256 -sign rsa.pem -out rsa.sig rsa-data.bin").status, 0);
        const testsupport::CommandResult modulus = openssl("rsa -in rsa.pem -noout -modulus");
        ASSERT_EQ(modulus.status, 0);
        // The output has the form "Modulus=HEX" and ends in a newline. Taking 512 digits behind
        // the sign yields the 2048 bits, or 256 bytes, and leaves the newline out.
        const std::string hex = modulus.output.substr(modulus.output.find('=') + 1, 512);
        const Bytes n = conv::hex_to_bytes(hex);
        ASSERT_EQ(n.size(), 256u);

        // The blob starts with its type, its version and two reserved bytes. Four 32-bit words
        // follow for algorithm, magic, bit length and exponent, then the modulus: 4 + 16 + 256 =
        // 276 bytes.
        Bytes blob{PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, 0};
        putWord(blob, CALG_RSA_KEYX);
        putWord(blob, RSA_PUBLICKEY_MAGIC);
        putWord(blob, 2048);
        // genrsa uses the exponent 65537 unless told otherwise, so it need not be read from the
        // key file.
        putWord(blob, 65537);
        blob.insert(blob.end(), n.begin(), n.end());

        Context context(nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
        HCRYPTKEY key = 0;
        ASSERT_TRUE(CryptImportKey(context.handle, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key));
        DWORD length = 0;
        ASSERT_TRUE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &length));
        Bytes exported(length);
        ASSERT_TRUE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, exported.data(), &length));
        // Exporting the imported key must give back the same bytes, header included.
        EXPECT_EQ(exported, blob);

        Bytes signature = testsupport::readBytes(work("rsa.sig"));
        const HCRYPTHASH hash = hashOf(context.handle, CALG_SHA_256, data);
        EXPECT_TRUE(CryptVerifySignatureA(hash, signature.data(), static_cast<DWORD>(signature.size()), key, nullptr, 0))
            << std::hex << GetLastError();
        // Changing the lowest bit of one byte must be enough for a refusal.
        signature[100] ^= 1;
        EXPECT_FALSE(CryptVerifySignatureA(hash, signature.data(), static_cast<DWORD>(signature.size()), key, nullptr, 0));
        EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
        const HCRYPTHASH otherDigest = hashOf(context.handle, CALG_SHA_512, data);
        // The same XOR a second time restores the signature, so the next refusal comes from the
        // digest alone: a signature made over SHA-256 must not pass for SHA-512.
        signature[100] ^= 1;
        EXPECT_FALSE(
            CryptVerifySignatureA(otherDigest, signature.data(), static_cast<DWORD>(signature.size()), key, nullptr, 0));
        CryptDestroyHash(otherDigest);
        CryptDestroyHash(hash);
        CryptDestroyKey(key);
    });
}
