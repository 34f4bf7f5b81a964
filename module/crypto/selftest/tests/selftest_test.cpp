// The known-answer self-tests: all pass on the library as built, and a constant table changed
// on purpose makes exactly the tests that use it fail.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <set>

#include "cipher_tables.h"
#include "modcrypto/gost28147.h"
#include "modcrypto/selftest.h"

namespace {

using SelfTest = int32_t (*)();

const SelfTest kOrder[12] = {selftest_gost28147, selftest_gost3412,   selftest_aes,     selftest_tdes,
                             selftest_gost3411_94, selftest_gost3411_12, selftest_sha1, selftest_sha2,
                             selftest_sha3,      selftest_ecdsa,       selftest_gost3410_01, selftest_gost3410_12};

std::set<int> failing()
{
    std::set<int> failed;
    for (int i = 0; i < 12; i++)
        if (kOrder[i]() != 0)
            failed.insert(i + 1);
    return failed;
}

// Test-only hook: flips bit 0 of every stride-th byte of a constant table for the lifetime of
// the object (the read-only pages are made writable meanwhile), then puts the table back.
class TableCorruption {
public:
    TableCorruption(const void *table, size_t size, size_t stride)
        : bytes_(static_cast<uint8_t *>(const_cast<void *>(table))), size_(size), stride_(stride)
    {
        protect(PROT_READ | PROT_WRITE);
        flip();
    }
    ~TableCorruption()
    {
        flip();
        protect(PROT_READ);
    }

private:
    void flip()
    {
        for (size_t i = 0; i < size_; i += stride_)
            bytes_[i] ^= 1;
    }
    void protect(int mode)
    {
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t start = reinterpret_cast<uintptr_t>(bytes_) & ~(page - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes_) + size_ + page - 1) & ~(page - 1);
        ASSERT_EQ(mprotect(reinterpret_cast<void *>(start), end - start, mode), 0);
    }
    uint8_t *bytes_;
    size_t size_, stride_;
};

TEST(SelfTests, AllPass)
{
    EXPECT_EQ(failing(), std::set<int>{});
}

TEST(SelfTests, CorruptedTablesFailTheirTests)
{
    const struct {
        const char *table;
        const void *base;
        size_t size, stride;
        std::set<int> expected;
    } cases[] = {
        {"S-box set 1 (GOST 28147-89 ECB and GOST R 34.11-94)", SBOXS_DEFAULT_1, 128, 1, {1, 5}},
        {"128-bit GOST round table", prec_pi_l_enc_x86[0], sizeof prec_pi_l_enc_x86[0], 16, {2}},
        {"AES forward round table", FT0, sizeof FT0, 4, {3}},
        {"DES S-box 1", SB1, sizeof SB1, 4, {4}},
    };
    for (const auto &c : cases) {
        TableCorruption corrupt(c.base, c.size, c.stride);
        EXPECT_EQ(failing(), c.expected) << c.table;
    }
    EXPECT_EQ(failing(), std::set<int>{}); // every table put back
}

} // namespace
