/* Sorted DER encodings of names, searched by binary search. */
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/nameindex.h"

void name_key_of(const Name_t *name, name_key *out)
{
  out->der = NULL;
  out->len = 0;
  if (asn_to_der(&asn_DEF_Name, name, &out->der, &out->len) != 0) {
    out->der = NULL;
    out->len = 0;
  }
}

void name_key_clear(name_key *key)
{
  free(key->der);
  key->der = NULL;
  key->len = 0;
}

static int compare_keys(const name_key *a, const name_key *b)
{
  if (a->len != b->len)
    return a->len < b->len ? -1 : 1;
  return memcmp(a->der, b->der, a->len);
}

static int compare_entries(const void *left, const void *right)
{
  const name_entry *a = left, *b = right;
  int order = compare_keys(&a->key, &b->key);
  if (order)
    return order;
  return a->position < b->position ? -1 : a->position > b->position;
}

uint32_t name_index_reserve(name_index *index, size_t capacity)
{
  index->entries = calloc(capacity ? capacity : 1, sizeof(name_entry));
  index->count = 0;
  return index->entries ? 0 : CERT_NO_MEMORY;
}

void name_index_add(name_index *index, const Name_t *name, size_t position)
{
  name_entry *entry = &index->entries[index->count];
  name_key_of(name, &entry->key);
  if (!entry->key.der)
    return; /* equal to nothing: never found */
  entry->position = position;
  index->count++;
}

void name_index_seal(name_index *index)
{
  qsort(index->entries, index->count, sizeof(name_entry), compare_entries);
}

/* The first entry whose name sorts after key (after_equal) or not before it. */
static size_t bound(const name_index *index, const name_key *key, int after_equal)
{
  size_t low = 0, high = index->count;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    int order = compare_keys(&index->entries[middle].key, key);
    if (order < 0 || (after_equal && order == 0))
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

size_t name_index_find(const name_index *index, const name_key *key, size_t *first)
{
  if (!key->der)
    return 0;
  *first = bound(index, key, 0);
  return bound(index, key, 1) - *first;
}

void name_index_free(name_index *index)
{
  for (size_t i = 0; index->entries && i < index->count; i++)
    name_key_clear(&index->entries[i].key);
  free(index->entries);
  index->entries = NULL;
  index->count = 0;
}
