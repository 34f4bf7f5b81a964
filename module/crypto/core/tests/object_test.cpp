// Context lists, spin locks and the shared id counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "modcrypto/keylist.h"
#include "modcrypto/object.h"

namespace {

TEST(ContextLists, AddGetRemovePerClass)
{
    int state_a = 0, state_b = 0;
    int32_t a = 0, b = 0;
    ASSERT_EQ(CR_OK, add_ctx(CR_CLASS_CIPHER, &a, &state_a));
    ASSERT_EQ(CR_OK, add_ctx(CR_CLASS_MAC, &b, &state_b));
    EXPECT_NE(a, b);
    ctx_node_t* node = nullptr;
    ASSERT_EQ(CR_OK, get_ctx(CR_CLASS_CIPHER, a, &node));
    EXPECT_EQ(&state_a, node->state);
    EXPECT_EQ(0, node->key_id);
    EXPECT_EQ(CR_ERR_BAD_OBJECT, get_ctx(CR_CLASS_CIPHER, b, &node)) << "an id of another class";
    EXPECT_EQ(nullptr, node);
    for (int cls : {CR_CLASS_RNG, CR_CLASS_DIGEST, CR_CLASS_EDS})
        EXPECT_EQ(CR_ERR_BAD_OBJECT, get_ctx(cls, a, &node));

    ASSERT_EQ(CR_OK, rem_ctx(CR_CLASS_CIPHER, a, &node));
    EXPECT_EQ(&state_a, node->state);
    free(node);
    EXPECT_EQ(CR_ERR_BAD_OBJECT, rem_ctx(CR_CLASS_CIPHER, a, &node));
    EXPECT_EQ(CR_ERR_BAD_OBJECT, get_ctx(CR_CLASS_CIPHER, a, &node));
    ASSERT_EQ(CR_OK, rem_ctx(CR_CLASS_MAC, b, &node));
    free(node);
    EXPECT_EQ(CR_OK, add_ctx(7, &a, &state_a)) << "an unknown class changes nothing";
}

TEST(ContextLists, RemovingFromTheMiddleKeepsTheOthers)
{
    int states[5];
    int32_t ids[5];
    for (int i = 0; i < 5; i++) ASSERT_EQ(CR_OK, add_ctx(CR_CLASS_EDS, &ids[i], &states[i]));
    ctx_node_t* node;
    ASSERT_EQ(CR_OK, rem_ctx(CR_CLASS_EDS, ids[2], &node));
    free(node);
    for (int i = 0; i < 5; i++) {
        if (i == 2) continue;
        ASSERT_EQ(CR_OK, get_ctx(CR_CLASS_EDS, ids[i], &node)) << i;
        EXPECT_EQ(&states[i], node->state);
    }
    for (int i : {0, 1, 3, 4}) {
        ASSERT_EQ(CR_OK, rem_ctx(CR_CLASS_EDS, ids[i], &node));
        free(node);
    }
}

TEST(ContextLists, CasReturnsTheValueSeen)
{
    volatile uint64_t word = 5;
    EXPECT_EQ(5u, cas(&word, 4, 9)) << "no swap when expected differs";
    EXPECT_EQ(5u, word);
    EXPECT_EQ(5u, cas(&word, 5, 9));
    EXPECT_EQ(9u, word);
    spin_word_t l = 0;
    lock(&l);
    EXPECT_EQ(1u, l);
    unlock(&l);
    EXPECT_EQ(0u, l);
}

TEST(ContextLists, ConcurrentRegistrationGivesUniqueIdsAndConsistentLists)
{
    constexpr int kThreads = 4, kPerThread = 2000;
    std::vector<std::vector<int32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    static int dummy;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t, &ids] {
            for (int i = 0; i < kPerThread; i++) {
                int32_t id = 0;
                if (i % 2 == 0) {
                    ASSERT_EQ(CR_OK, add_ctx(CR_CLASS_RNG, &id, &dummy));
                } else {
                    id = get_unique_id();
                }
                ids[t].push_back(id);
            }
        });
    for (auto& th : threads) th.join();
    std::set<int32_t> all;
    for (auto& v : ids) all.insert(v.begin(), v.end());
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), all.size());
    EXPECT_EQ(0u, all.count(0));
    // Every registered node is in the list exactly once.
    for (int t = 0; t < kThreads; t++)
        for (int i = 0; i < kPerThread; i += 2) {
            ctx_node_t* node;
            ASSERT_EQ(CR_OK, rem_ctx(CR_CLASS_RNG, ids[t][i], &node));
            free(node);
        }
    EXPECT_EQ(nullptr, chead_rng);
}

TEST(ContextLists, SharedObjectHelpersHoldAndDropKeyReferences)
{
    const uint8_t value[32] = {9};
    int32_t key = 0;
    ASSERT_EQ(CR_OK, import_plain(value, 32, CR_KEY_GOST28147, 0, &key));
    void* state = nullptr;
    cr_handle_t* h = obj_alloc(CR_CLASS_CIPHER, 64, &state);
    ASSERT_NE(nullptr, h);
    ASSERT_NE(nullptr, state);
    ctx_node_t* node;
    ASSERT_EQ(CR_OK, obj_get(CR_CLASS_CIPHER, h, &node));
    EXPECT_EQ(CR_ERR_KEY_ID, obj_hold_key(node, key + 100000));
    ASSERT_EQ(CR_OK, obj_hold_key(node, key));
    EXPECT_EQ(CR_ERR_KEY_IN_USE, clear_secret(key)) << "a referenced key stays";
    void* released = nullptr;
    ASSERT_EQ(CR_OK, obj_release(CR_CLASS_CIPHER, h, &released));
    EXPECT_EQ(state, released);
    free(released);
    EXPECT_EQ(CR_OK, clear_secret(key)) << "the object's reference was dropped";
    EXPECT_EQ(CR_ERR_BAD_OBJECT, obj_get(CR_CLASS_CIPHER, nullptr, &node));
}

TEST(ContextLists, RsaModulusBitsOfAlgorithmIds)
{
    const std::pair<int, int> cases[] = {{22, 0}, {23, 1024}, {24, 1280}, {25, 1536}, {26, 1792}, {27, 2048}, {28, 0}, {1, 0}};
    for (auto [alg, bits] : cases) EXPECT_EQ(bits, get_rsa_bits_num(alg)) << alg;
}

}  // namespace
