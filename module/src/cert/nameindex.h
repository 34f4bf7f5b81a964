/* Names looked up by their DER: each Name is encoded once, and the entries that carry one name are
 * found by a binary search over the sorted encodings instead of comparing (and encoding) every pair.
 * Two names are equal exactly when equals_type finds them equal: same DER; a name that cannot be
 * encoded equals nothing. */
#ifndef DIDAVO_CERT_NAMEINDEX_H
#define DIDAVO_CERT_NAMEINDEX_H

#include <stddef.h>
#include <stdint.h>

#include "module/src/cert/cert.h"

/* A name's DER, or der NULL when it cannot be encoded. */
typedef struct name_key {
  uint8_t *der;
  size_t len;
} name_key;

void name_key_of(const Name_t *name, name_key *out);
void name_key_clear(name_key *key);

typedef struct name_entry {
  name_key key;
  size_t position;
} name_entry;

/* Entries sorted by name, and within one name by position. */
typedef struct name_index {
  name_entry *entries;
  size_t count;
} name_index;

/* Adds the name of the given position; positions are the caller's (list indexes). */
uint32_t name_index_reserve(name_index *index, size_t capacity);
void name_index_add(name_index *index, const Name_t *name, size_t position);
/* Sorts what was added; lookups follow. */
void name_index_seal(name_index *index);
/* The entries carrying key, in ascending position: *first and the count (0 when none). */
size_t name_index_find(const name_index *index, const name_key *key, size_t *first);
void name_index_free(name_index *index);

#endif
