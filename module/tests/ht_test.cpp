#include <gtest/gtest.h>

extern "C" {
#include "module/src/ht.h"
#include "module/src/p11.h"
}

namespace {

struct Table : ::testing::Test {
  ht_table* table = nullptr;
  void SetUp() override { ASSERT_EQ(ht_init(&table, 20), CKR_OK); }
  void TearDown() override
  {
    if (table != nullptr)
      ht_destroy(&table);
  }
  std::vector<uint64_t> walk()
  {
    std::vector<uint64_t> keys;
    ht_iter* it = nullptr;
    EXPECT_EQ(ht_iter_init(table, &it), CKR_OK);
    for (; ht_iter_valid(it); ht_iter_inc(it)) {
      uint64_t key = 0;
      ht_iter_deref(it, &key, nullptr);
      keys.push_back(key);
    }
    ht_iter_destroy(it);
    return keys;
  }
};

int a, b, c;

TEST_F(Table, PutTwiceKeepsOneNodeWithTheSecondValue)
{
  ht_put(table, 7, &a);
  ht_put(table, 7, &b);
  EXPECT_EQ(table->entry_count, 1u);
  void* v = nullptr;
  EXPECT_EQ(ht_get(table, 7, &v), CKR_OK);
  EXPECT_EQ(v, &b);
}

TEST_F(Table, AbsentKeyLeavesTheOutValueAlone)
{
  void* v = &c;
  EXPECT_EQ(ht_get(table, 99, &v), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(v, &c);
  EXPECT_EQ(ht_remove(table, 99), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(ht_exists(table, 99), CKR_ARGUMENTS_BAD);
}

TEST_F(Table, EmptyTableGivesANullIterator)
{
  ht_iter* it = reinterpret_cast<ht_iter*>(&a);
  EXPECT_EQ(ht_iter_init(table, &it), CKR_OK);
  EXPECT_EQ(it, nullptr);
  EXPECT_FALSE(ht_iter_valid(it));
}

TEST_F(Table, WalkGoesByBucketThenInsertionOrder)
{
  // 3, 23 and 43 share bucket 3; 1 sits in bucket 1.
  for (uint64_t k : {23, 3, 1, 43})
    ht_put(table, k, &a);
  EXPECT_EQ(walk(), (std::vector<uint64_t>{1, 23, 3, 43}));
}

TEST_F(Table, DeletingEveryEntryWhileWalking)
{
  for (uint64_t k : {5, 25, 6, 19})
    ht_put(table, k, &a);
  ht_iter* it = nullptr;
  ht_iter_init(table, &it);
  int removed = 0;
  while (ht_iter_valid(it)) {
    EXPECT_EQ(ht_iter_del(it), CKR_OK);
    removed++;
  }
  ht_iter_destroy(it);
  EXPECT_EQ(removed, 4);
  EXPECT_EQ(table->entry_count, 0u);
  EXPECT_TRUE(walk().empty());
}

TEST(TableHolder, InitAndDestroyGuardTheHolder)
{
  ht_table* table = nullptr;
  EXPECT_EQ(ht_init(nullptr, 20), CKR_GENERAL_ERROR);
  ASSERT_EQ(ht_init(&table, 20), CKR_OK);
  EXPECT_EQ(ht_init(&table, 20), CKR_GENERAL_ERROR);
  EXPECT_EQ(ht_destroy(&table), CKR_OK);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(ht_destroy(&table), CKR_GENERAL_ERROR);
  EXPECT_EQ(ht_put(nullptr, 1, nullptr), CKR_GENERAL_ERROR);
}

TEST(TableHandles, NextHandleCountsUpInThirtyBits)
{
  uint64_t first = ht_next_handle();
  uint64_t second = ht_next_handle();
  EXPECT_EQ(second, (first + 1) & 0x3FFFFFFF);
  EXPECT_LE(second, 0x3FFFFFFFu);
}

}  // namespace
