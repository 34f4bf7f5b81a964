// Objects and keys draw from one counter that starts at 1 in a fresh process.
#include <gtest/gtest.h>

#include "modcrypto/digest.h"
#include "modcrypto/keylist.h"

TEST(FirstIds, OneCounterForObjectsAndKeysStartingAtOne)
{
    const uint8_t key[32] = {1};
    cr_handle_t* first = digest_alloc();
    ASSERT_NE(nullptr, first);
    int32_t key_id = 0;
    ASSERT_EQ(CR_OK, import_plain(key, 32, CR_KEY_GOST28147, 0, &key_id));
    cr_handle_t* third = digest_alloc();
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(1, first->id);
    EXPECT_EQ(2, key_id);
    EXPECT_EQ(3, third->id);
    ctx_node_t* node = nullptr;
    EXPECT_EQ(CR_ERR_BAD_OBJECT, get_ctx(CR_CLASS_DIGEST, key_id, &node)) << "a key id is never an object id";
    EXPECT_EQ(CR_OK, digest_free(first));
    EXPECT_EQ(CR_OK, digest_free(third));
    EXPECT_EQ(CR_OK, clear_secret(key_id));
}
