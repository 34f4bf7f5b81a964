#include "module/src/ht.h"

#include <stdlib.h>

#include "module/src/p11.h"

static uint32_t handle_counter;

uint64_t ht_init(ht_table **holder, uint64_t bucket_count)
{
  if (holder == NULL || *holder != NULL || bucket_count == 0)
    return CKR_GENERAL_ERROR;
  ht_table *table = calloc(1, sizeof *table);
  if (table == NULL)
    return CKR_HOST_MEMORY;
  table->buckets = calloc(bucket_count, sizeof *table->buckets);
  if (table->buckets == NULL) {
    free(table);
    return CKR_HOST_MEMORY;
  }
  table->bucket_count = bucket_count;
  *holder = table;
  return CKR_OK;
}

uint64_t ht_destroy(ht_table **holder)
{
  if (holder == NULL || *holder == NULL)
    return CKR_GENERAL_ERROR;
  ht_table *table = *holder;
  for (uint64_t b = 0; b < table->bucket_count; ++b) {
    ht_node *node = table->buckets[b];
    while (node != NULL) {
      ht_node *next = node->next;
      free(node);
      node = next;
    }
  }
  free(table->buckets);
  free(table);
  *holder = NULL;
  return CKR_OK;
}

static ht_node *find_node(const ht_table *table, uint64_t key)
{
  for (ht_node *node = table->buckets[key % table->bucket_count]; node != NULL; node = node->next)
    if (node->key == key)
      return node;
  return NULL;
}

uint64_t ht_put(ht_table *table, uint64_t key, void *value)
{
  if (table == NULL)
    return CKR_GENERAL_ERROR;
  ht_node *existing = find_node(table, key);
  if (existing != NULL) {
    existing->value = value;
    return CKR_OK;
  }
  ht_node *node = calloc(1, sizeof *node);
  if (node == NULL)
    return CKR_HOST_MEMORY;
  node->key = key;
  node->value = value;
  node->bucket = key % table->bucket_count;
  ht_node **link = &table->buckets[node->bucket];
  while (*link != NULL)
    link = &(*link)->next;
  *link = node;
  table->entry_count++;
  return CKR_OK;
}

uint64_t ht_get(ht_table *table, uint64_t key, void **value)
{
  if (table == NULL)
    return CKR_GENERAL_ERROR;
  ht_node *node = find_node(table, key);
  if (node == NULL)
    return CKR_ARGUMENTS_BAD;
  if (value != NULL)
    *value = node->value;
  return CKR_OK;
}

uint64_t ht_remove(ht_table *table, uint64_t key)
{
  if (table == NULL)
    return CKR_GENERAL_ERROR;
  ht_node **link = &table->buckets[key % table->bucket_count];
  while (*link != NULL && (*link)->key != key)
    link = &(*link)->next;
  if (*link == NULL)
    return CKR_ARGUMENTS_BAD;
  ht_node *node = *link;
  *link = node->next;
  free(node);
  table->entry_count--;
  return CKR_OK;
}

uint64_t ht_exists(ht_table *table, uint64_t key)
{
  if (table == NULL)
    return CKR_GENERAL_ERROR;
  return find_node(table, key) != NULL ? CKR_OK : CKR_ARGUMENTS_BAD;
}

static ht_node *first_node_from(const ht_table *table, uint64_t bucket)
{
  for (; bucket < table->bucket_count; ++bucket)
    if (table->buckets[bucket] != NULL)
      return table->buckets[bucket];
  return NULL;
}

uint64_t ht_iter_init(ht_table *table, ht_iter **iter)
{
  if (iter == NULL)
    return CKR_GENERAL_ERROR;
  *iter = NULL;
  if (table == NULL)
    return CKR_GENERAL_ERROR;
  if (table->entry_count == 0)
    return CKR_OK;
  ht_iter *it = calloc(1, sizeof *it);
  if (it == NULL)
    return CKR_HOST_MEMORY;
  it->table = table;
  it->node = first_node_from(table, 0);
  *iter = it;
  return CKR_OK;
}

bool ht_iter_valid(const ht_iter *iter)
{
  return iter != NULL && iter->table != NULL && iter->node != NULL;
}

uint64_t ht_iter_inc(ht_iter *iter)
{
  if (!ht_iter_valid(iter))
    return CKR_GENERAL_ERROR;
  ht_node *next = iter->node->next;
  if (next == NULL)
    next = first_node_from(iter->table, iter->node->bucket + 1);
  iter->node = next;
  if (next == NULL)
    iter->table = NULL;
  return CKR_OK;
}

uint64_t ht_iter_deref(const ht_iter *iter, uint64_t *key, void **value)
{
  if (!ht_iter_valid(iter))
    return CKR_GENERAL_ERROR;
  if (key != NULL)
    *key = iter->node->key;
  if (value != NULL)
    *value = iter->node->value;
  return CKR_OK;
}

uint64_t ht_iter_duplicate(const ht_iter *iter, ht_iter **copy)
{
  if (iter == NULL || copy == NULL)
    return CKR_GENERAL_ERROR;
  ht_iter *it = malloc(sizeof *it);
  if (it == NULL)
    return CKR_HOST_MEMORY;
  *it = *iter;
  *copy = it;
  return CKR_OK;
}

uint64_t ht_iter_del(ht_iter *iter)
{
  if (!ht_iter_valid(iter))
    return CKR_GENERAL_ERROR;
  ht_table *table = iter->table;
  uint64_t key = iter->node->key;
  ht_iter_inc(iter);
  return ht_remove(table, key);
}

uint64_t ht_iter_destroy(ht_iter *iter)
{
  free(iter);
  return CKR_OK;
}

uint64_t ht_next_handle(void)
{
  uint32_t value = __atomic_add_fetch(&handle_counter, 1, __ATOMIC_SEQ_CST);
  return value & 0x3FFFFFFFu;
}
