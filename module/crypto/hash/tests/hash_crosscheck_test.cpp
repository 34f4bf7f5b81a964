// Every digest against OpenSSL (with the GOST engine for md_gost94 and Streebog) on random data
// of many lengths. md_gost94 is GOST R 34.11-94 with the CryptoPro set and a zero start vector;
// OpenSSL prints it in the digest object's byte order.
#include <gtest/gtest.h>

#include "hash_cases.h"

using mctest::Bytes;
using mctest::HashAlg;

namespace {

struct Pair {
    HashAlg alg;
    const char* openssl_name;
};

const Pair kPairs[] = {
    {{"GOST94-CryptoPro", CR_ALG_GOST3411_94, 7}, "md_gost94"},
    {{"Streebog-256", CR_ALG_GOST3411_2012, 38}, "streebog256"},
    {{"Streebog-512", CR_ALG_GOST3411_2012, 39}, "streebog512"},
    {{"MD5", CR_ALG_MD5, 0}, "md5"},
    {{"SHA-1", CR_ALG_SHA1, 0}, "sha1"},
    {{"SHA-224", CR_ALG_SHA224, 0}, "sha224"},
    {{"SHA-256", CR_ALG_SHA256, 0}, "sha256"},
    {{"SHA-384", CR_ALG_SHA384, 0}, "sha384"},
    {{"SHA-512", CR_ALG_SHA512, 0}, "sha512"},
    {{"SHA3-224", CR_ALG_SHA3, 40}, "sha3-224"},
    {{"SHA3-256", CR_ALG_SHA3, 41}, "sha3-256"},
    {{"SHA3-384", CR_ALG_SHA3, 42}, "sha3-384"},
    {{"SHA3-512", CR_ALG_SHA3, 43}, "sha3-512"},
};

TEST(HashCrossCheck, DigestsMatchOpenSsl)
{
    std::vector<size_t> lengths = mctest::crosscheck_lengths();
    lengths.insert(lengths.end(), {135, 136, 137, 143, 144, 145, 200});
    for (const Pair& pair : kPairs) {
        for (size_t len : lengths) {
            Bytes data = mctest::random_bytes(len, static_cast<uint32_t>(7 * len + 1));
            Bytes expected = mctest::openssl(std::string("dgst -binary -") + pair.openssl_name, data);
            EXPECT_EQ(mctest::to_hex(expected), mctest::to_hex(mctest::digest_once(pair.alg, data)))
                << pair.alg.name << ", " << len << " bytes";
        }
    }
}

}  // namespace
