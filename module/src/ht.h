/* Hash table from a 64-bit key to a pointer: sessions, objects and attributes by handle.
 * The table owns its nodes, never the values. */
#ifndef DIDAVO_HT_H
#define DIDAVO_HT_H

#include <stdbool.h>
#include <stdint.h>

typedef struct ht_node {
  void *value;
  uint64_t key;
  uint64_t bucket;
  struct ht_node *next;
} ht_node;

typedef struct ht_table {
  uint64_t bucket_count;
  uint64_t entry_count;
  ht_node **buckets;
} ht_table;

typedef struct ht_iter {
  ht_table *table;
  ht_node *node;
} ht_iter;

uint64_t ht_init(ht_table **holder, uint64_t bucket_count);
uint64_t ht_destroy(ht_table **holder);
uint64_t ht_put(ht_table *table, uint64_t key, void *value);
uint64_t ht_get(ht_table *table, uint64_t key, void **value);
uint64_t ht_remove(ht_table *table, uint64_t key);
uint64_t ht_exists(ht_table *table, uint64_t key);
uint64_t ht_iter_init(ht_table *table, ht_iter **iter);
uint64_t ht_iter_inc(ht_iter *iter);
bool ht_iter_valid(const ht_iter *iter);
uint64_t ht_iter_deref(const ht_iter *iter, uint64_t *key, void **value);
uint64_t ht_iter_duplicate(const ht_iter *iter, ht_iter **copy);
uint64_t ht_iter_del(ht_iter *iter);
uint64_t ht_iter_destroy(ht_iter *iter);
uint64_t ht_next_handle(void);

#endif
