// Feeding a message in any split gives the one-shot digest, for every algorithm of the digest
// object and a table of splits around the block sizes (32, 64, 128 bytes and the SHA-3 rates).
#include <gtest/gtest.h>

#include "hash_cases.h"

using mctest::Bytes;
using mctest::HashAlg;

namespace {

struct Split {
    const char* name;
    std::vector<size_t> pieces;
};

const Split kSplits[] = {
    {"bytewise_32", std::vector<size_t>(32, 1)},
    {"bytewise_65", std::vector<size_t>(65, 1)},
    {"block_edges", {31, 1, 32, 33, 63, 64, 65}},
    {"wide_blocks", {127, 1, 128, 129, 144, 136, 104, 72}},
    {"empty_pieces", {0, 5, 0, 0, 59, 0}},
    {"large_then_small", {1000, 3, 2000, 1}},
    {"exact_32", {32}},
    {"exact_64_twice", {64, 64}},
};

const HashAlg kAlgs[] = {
    {"GOST94-CryptoPro", CR_ALG_GOST3411_94, 7}, {"GOST94-test", CR_ALG_GOST3411_94, 1},
    {"Streebog-256", CR_ALG_GOST3411_2012, 38}, {"Streebog-512", CR_ALG_GOST3411_2012, 39},
    {"MD2", CR_ALG_MD2, 0},    {"MD5", CR_ALG_MD5, 0},
    {"SHA-1", CR_ALG_SHA1, 0}, {"SHA-224", CR_ALG_SHA224, 0},
    {"SHA-256", CR_ALG_SHA256, 0}, {"SHA-384", CR_ALG_SHA384, 0},
    {"SHA-512", CR_ALG_SHA512, 0}, {"SHA3-224", CR_ALG_SHA3, 40},
    {"SHA3-256", CR_ALG_SHA3, 41}, {"SHA3-384", CR_ALG_SHA3, 42},
    {"SHA3-512", CR_ALG_SHA3, 43},
};

TEST(HashSplit, AnySplitGivesTheOneShotDigest)
{
    for (const Split& split : kSplits) {
        size_t total = 0;
        for (size_t p : split.pieces) total += p;
        Bytes data = mctest::random_bytes(total, static_cast<uint32_t>(total));
        for (const HashAlg& alg : kAlgs)
            EXPECT_EQ(mctest::to_hex(mctest::digest_once(alg, data)),
                      mctest::to_hex(mctest::digest_pieces(alg, data, split.pieces)))
                << alg.name << ", split " << split.name;
    }
}

}  // namespace
