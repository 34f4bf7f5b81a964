// The key list: nodes, value buffers, usage counters, the meshing flag and reference counts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "modcrypto/keylist.h"
#include "test_support.h"

using mctest::Bytes;

namespace {

int32_t add_key(const Bytes& value, uint8_t type = CR_KEY_GOST28147, uint32_t processed = 0, uint8_t attribute = 0)
{
    int32_t id = 0;
    EXPECT_EQ(CR_OK, klist_add_node(&id, type, value.data(), static_cast<int32_t>(value.size()), nullptr, 0,
                                    processed, attribute));
    return id;
}

TEST(KeyList, ValueOutputsReceiveExactlyTheBufferSize)
{
    Bytes value = mctest::random_bytes(20, 60);
    int32_t id = add_key(value, CR_KEY_AES128, 7, CR_PARAM_CURVE_CRYPTOPRO_A);
    Bytes big(40, 0xEE), small(8, 0xEE);
    uint8_t type = 0, attribute = 0, meshing = 9;
    int32_t len = 0, len2 = -1;
    uint64_t processed = 0;
    ASSERT_EQ(CR_OK, klist_get_node(id, &type, big.data(), 40, &len, nullptr, 0, &len2, &processed, &attribute, &meshing));
    EXPECT_TRUE(std::equal(value.begin(), value.end(), big.begin()));
    EXPECT_EQ(Bytes(20, 0), Bytes(big.begin() + 20, big.end())) << "zero bytes beyond the key's length";
    EXPECT_EQ(CR_KEY_AES128, type);
    EXPECT_EQ(20, len);
    EXPECT_EQ(0, len2);
    EXPECT_EQ(7u, processed);
    EXPECT_EQ(CR_PARAM_CURVE_CRYPTOPRO_A, attribute);
    EXPECT_EQ(0, meshing);
    ASSERT_EQ(CR_OK, klist_get_node(id, nullptr, small.data(), 8, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), value.begin()));
    EXPECT_EQ(CR_OK, clear_secret(id));
    EXPECT_EQ(CR_ERR_KEY_ID, klist_get_node(id, &type, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST(KeyList, UnknownIdsAndOversizedValues)
{
    const int32_t unknown = 0x7FFFFFF0;
    EXPECT_EQ(CR_ERR_KEY_ID, klist_update_node(unknown, nullptr, 0, nullptr, 0, 1, 0, 0));
    EXPECT_EQ(CR_ERR_KEY_ID, klist_inc_link(unknown));
    EXPECT_EQ(CR_ERR_KEY_ID, klist_dec_link(unknown));
    EXPECT_EQ(CR_ERR_KEY_ID, klist_remove_node(unknown));
    EXPECT_EQ(CR_ERR_KEY_ID, key_meshing_secret(unknown));
    Bytes too_long(KEY_VALUE_MAX + 1, 1);
    int32_t id = 0;
    EXPECT_EQ(CR_ERR_PARAM, import_plain(too_long.data(), KEY_VALUE_MAX + 1, CR_KEY_RSA_PRIVATE, 0, &id));
    EXPECT_EQ(0, id);
    int32_t ok = add_key(Bytes(KEY_VALUE_MAX, 2), CR_KEY_RSA_PRIVATE);
    EXPECT_EQ(CR_ERR_PARAM, klist_update_node(ok, too_long.data(), KEY_VALUE_MAX + 1, nullptr, 0, 0, 0, 0));
    EXPECT_EQ(CR_OK, clear_secret(ok));
}

TEST(KeyList, UpdateCountsBytesAndMeshingRestartsTheCount)
{
    int32_t id = add_key(Bytes(32, 3));
    uint64_t processed = 0;
    uint8_t meshing = 0;
    auto read = [&] {
        ASSERT_EQ(CR_OK, klist_get_node(id, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, &processed, nullptr, &meshing));
    };
    ASSERT_EQ(CR_OK, klist_update_node(id, nullptr, 0, nullptr, 0, 1000, 0, 0));
    ASSERT_EQ(CR_OK, klist_update_node(id, nullptr, 0, nullptr, 0, 24, 0, 0));
    read();
    EXPECT_EQ(1024u, processed);
    // Turning meshing on leaves the count as it is.
    ASSERT_EQ(CR_OK, key_meshing_secret(id));
    read();
    EXPECT_EQ(1024u, processed);
    EXPECT_EQ(1, meshing);
    // With meshing on, any counted update restarts the count; the flag then takes the new value.
    ASSERT_EQ(CR_OK, klist_update_node(id, nullptr, 0, nullptr, 0, 5000, 0, 0));
    read();
    EXPECT_EQ(0u, processed);
    EXPECT_EQ(0, meshing);
    ASSERT_EQ(CR_OK, klist_update_node(id, nullptr, 0, nullptr, 0, 8, 0, 0));
    read();
    EXPECT_EQ(8u, processed);

    Bytes replacement = mctest::random_bytes(24, 61), out(32, 0xEE);
    int32_t len = 0;
    uint8_t attribute = 0;
    ASSERT_EQ(CR_OK, klist_update_node(id, replacement.data(), 24, nullptr, 0, 0, 44, 0));
    ASSERT_EQ(CR_OK, klist_get_node(id, nullptr, out.data(), 32, &len, nullptr, 0, nullptr, nullptr, &attribute, nullptr));
    EXPECT_EQ(24, len);
    EXPECT_EQ(44, attribute);
    EXPECT_TRUE(std::equal(replacement.begin(), replacement.end(), out.begin()));
    EXPECT_EQ(Bytes(8, 0), Bytes(out.begin() + 24, out.end())) << "the old, longer value was wiped";
    EXPECT_EQ(CR_OK, clear_secret(id));
}

TEST(KeyList, ReferencedKeysStayAndFreeStopsAtTheFirstReferencedKey)
{
    int32_t oldest = add_key(Bytes(32, 4));
    int32_t middle = add_key(Bytes(32, 5));
    int32_t newest = add_key(Bytes(32, 6));
    ASSERT_EQ(CR_OK, klist_inc_link(middle));
    EXPECT_EQ(CR_ERR_KEY_IN_USE, clear_secret(middle));
    EXPECT_EQ(CR_ERR_KEY_IN_USE, orvkcs_finalize());
    EXPECT_EQ(CR_ERR_KEY_ID, klist_get_node(newest, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(CR_OK, klist_get_node(middle, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(CR_OK, klist_get_node(oldest, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr))
        << "keys behind the referenced one stay as well";
    ASSERT_EQ(CR_OK, klist_dec_link(middle));
    EXPECT_EQ(CR_OK, orvkcs_finalize());
    EXPECT_EQ(nullptr, khead);
}

TEST(KeyList, ConcurrentImportsReadsAndRemovalsStayConsistent)
{
    constexpr int kThreads = 4, kKeys = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t, &failures] {
            std::vector<int32_t> ids;
            for (int i = 0; i < kKeys; i++) {
                uint8_t value[32];
                for (int b = 0; b < 32; b++) value[b] = static_cast<uint8_t>(t * 31 + i + b);
                int32_t id = 0;
                if (import_plain(value, 32, CR_KEY_GOST28147, 0, &id) != CR_OK) failures++;
                if (klist_update_node(id, nullptr, 0, nullptr, 0, 8, 0, 0) != CR_OK) failures++;
                ids.push_back(id);
            }
            for (int i = 0; i < kKeys; i++) {
                uint8_t out[32];
                uint64_t processed = 0;
                if (klist_get_node(ids[i], nullptr, out, 32, nullptr, nullptr, 0, nullptr, &processed, nullptr, nullptr) !=
                        CR_OK ||
                    out[0] != static_cast<uint8_t>(t * 31 + i) || processed != 8)
                    failures++;
                if (clear_secret(ids[i]) != CR_OK) failures++;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
}

}  // namespace
