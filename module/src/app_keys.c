#include <stdlib.h>
#include <string.h>

#include "module/src/app_internal.h"

#define KEY_FILE_FIRST 0x08
#define KEY_FILE_LAST 0x76
#define FAMILY_2001 0x21
#define FAMILY_2012 0x23
#define SW_FILE_NOT_FOUND 0x6A82u

static const uint8_t KEY_FILE_SA[10] = {0xFF, 0x06, 0xFF, 0x05, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0xFF};
static const uint8_t PUBLIC_KEY_REQUEST[4] = {0xA6, 0x02, 0x94, 0x00};

static int key_ref(uint64_t slot)
{
  return (int)(slot + APP_KEY_REF_BASE);
}

static uint32_t begin_for_slot(sc_card *card, uint64_t slot)
{
  uint32_t rc = app_check_slot(card, slot);
  return rc != 0 ? rc : sc_begin(card);
}

static uint32_t one_byte(uint32_t rc, uint32_t len)
{
  return rc != 0 ? rc : (len == 1 ? 0 : RC_APP_CONTENT);
}

static uint32_t a5_byte(const app_fcp *fcp, int tag, uint8_t *value)
{
  const uint8_t *v = NULL;
  uint32_t len = 0;
  uint32_t rc = fcp_find_a5(fcp, tag, &v, &len);
  rc = one_byte(rc, len);
  if (rc == 0)
    *value = v[0];
  return rc;
}

/* The key file's FID low byte when the FCP names a file 00 08 .. 00 76, 0 for other files. */
static uint32_t key_file_of(const app_fcp *fcp, int *kk)
{
  const uint8_t *fid;
  uint32_t len;
  uint32_t rc = fcp_find(fcp, 0x83, &fid, &len);
  *kk = 0;
  if (rc == 0 && len == 2 && fid[0] == 0x00 && fid[1] >= KEY_FILE_FIRST && fid[1] <= KEY_FILE_LAST)
    *kk = fid[1];
  return rc;
}

typedef struct key_params {
  uint8_t family, code, usage;
  int32_t size_field;
} key_params;

/* A listed key file is usable only when every control parameter has its expected value. */
static int usable_key_file(const app_fcp *fcp, int kk, key_params *params)
{
  static const uint8_t LCS_OPERATIONAL[1] = {0x05};
  const uint8_t *size;
  uint32_t size_len;
  uint8_t state, a87, a88, a89;
  if (fcp_expect(fcp, 0x86, KEY_FILE_SA, sizeof KEY_FILE_SA) != 0 || fcp_expect(fcp, 0x8A, LCS_OPERATIONAL, 1) != 0)
    return 0;
  if (fcp_find(fcp, 0x81, &size, &size_len) != 0 || size_len < 1 || size_len > 2)
    return 0;
  if (a5_byte(fcp, 0x8B, &state) != 0 || state != 0x01)
    return 0;
  if (a5_byte(fcp, 0x85, &params->family) != 0 ||
      (params->family != FAMILY_2001 && params->family != FAMILY_2012))
    return 0;
  if (a5_byte(fcp, 0x8E, &params->code) != 0 || a5_byte(fcp, 0x86, &params->usage) != 0)
    return 0;
  if (a5_byte(fcp, 0x87, &a87) != 0 || a87 != kk || a5_byte(fcp, 0x88, &a88) != 0 || a88 != kk)
    return 0;
  if (a5_byte(fcp, 0x89, &a89) != 0 || a89 != 0x03)
    return 0;
  params->size_field = (int32_t)fcp_number(size, size_len);
  return 1;
}

static void cache_key_params(sc_card *card, uint64_t slot, const key_params *params)
{
  app_cache *cache = slot < APP_KEY_SLOTS ? app_cache_of(card) : NULL;
  if (cache == NULL)
    return;
  app_key_entry *entry = &cache->keys[slot];
  entry->valid = 1;
  entry->family = params->family;
  entry->param_code = params->code;
  entry->usage = params->usage;
  entry->size_field = params->size_field;
}

typedef struct key_listing {
  uint8_t *entries;
  uint32_t found;
} key_listing;

static uint32_t list_key_file(sc_card *card, const app_fcp *fcp, void *ctx)
{
  key_listing *listing = ctx;
  int kk;
  uint32_t rc = key_file_of(fcp, &kk);
  key_params params;
  if (rc != 0 || kk == 0 || !usable_key_file(fcp, kk, &params))
    return rc;
  cache_key_params(card, (uint64_t)(kk - APP_KEY_REF_BASE), &params);
  app_put_list_entry(listing->entries + listing->found * APP_LIST_ENTRY, (uint8_t)(kk - APP_KEY_REF_BASE),
                     (uint16_t)kk, 0);
  return ++listing->found == APP_KEY_SLOTS ? APP_WALK_STOP : 0;
}

uint32_t app_enum_keypairs(sc_card *card, uint8_t *list, uint32_t *count)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (list == NULL || count == NULL)
    return RC_APP_BAD_ARG;
  key_listing listing = {calloc(APP_KEY_SLOTS, APP_LIST_ENTRY), 0};
  if (listing.entries == NULL)
    return RC_NO_MEMORY;
  app_cache_of(card);
  uint32_t rc = sc_begin(card);
  if (rc == 0) {
    rc = app_select_key_df(card);
    if (rc == 0)
      rc = app_walk_dir(card, list_key_file, &listing);
    rc = app_end(card, rc);
  }
  if (rc == 0) {
    memcpy(list, listing.entries, (size_t)listing.found * APP_LIST_ENTRY);
    *count = listing.found;
  }
  free(listing.entries);
  return rc;
}

/* What a key slot holds for generation: a live key pair or key information of its own (taken),
 * nothing, or a key file whose key pair was destroyed (deactivated, or never holding a key pair),
 * which generation replaces. */
typedef enum slot_use { SLOT_TAKEN, SLOT_UNUSED, SLOT_DEAD } slot_use;

/* Life cycle 04 or 06: operational, deactivated. */
static int is_deactivated(const app_fcp *fcp)
{
  const uint8_t *lcs;
  uint32_t len;
  return fcp_find(fcp, 0x8A, &lcs, &len) == 0 && len == 1 && (lcs[0] & 0xFD) == 0x04;
}

/* Looks at key slot n inside an open transaction: 0 with *use set, else an error. */
static uint32_t probe_slot(sc_card *card, uint64_t slot, slot_use *use)
{
  int kk = key_ref(slot);
  uint32_t rc = app_select_key_df(card);
  if (rc != 0)
    return rc;
  app_fcp fcp;
  rc = app_select_in_dir(card, kk, &fcp);
  if (rc != 0 && rc != SW_FILE_NOT_FOUND)
    return rc;
  int key_file = rc == 0;
  /* A deactivated key pair is gone for good: its key information, if any is left, goes with it. */
  if (key_file && is_deactivated(&fcp)) {
    *use = SLOT_DEAD;
    return 0;
  }
  if (key_file) {
    const uint8_t *state;
    uint32_t len;
    rc = fcp_find_a5(&fcp, 0x8B, &state, &len);
    if (rc != 0)
      return rc;
    if (len == 1 && state[0] != 0x00) {
      *use = SLOT_TAKEN;
      return 0;
    }
  }
  int record = app_select_obj_df(card) == 0 && app_select_in_dir(card, 0xC000 | kk, NULL) == 0;
  *use = record ? SLOT_TAKEN : key_file ? SLOT_DEAD : SLOT_UNUSED;
  return 0;
}

uint32_t check_for_new_key_slot(sc_card *card, uint64_t slot)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  slot_use use = SLOT_TAKEN;
  rc = probe_slot(card, slot, &use);
  return app_end_own(card, rc != 0 ? rc : use == SLOT_TAKEN ? RC_APP_TAKEN : 0);
}

/* Selects a file of the current DF and runs a command on it; a missing file is passed over. */
static uint32_t on_file_if_present(sc_card *card, int fid, uint32_t (*command)(sc_card *))
{
  uint32_t rc = app_select_in_dir(card, fid, NULL);
  if (rc == SW_FILE_NOT_FOUND)
    return 0;
  return rc != 0 ? rc : command(card);
}

/* Removes what a destroyed key pair left in slot n (its key file, and key information if any), so
 * that the token can create the slot's key file anew. */
static uint32_t clear_dead_key(sc_card *card, uint64_t slot)
{
  int kk = key_ref(slot);
  uint32_t rc = app_select_key_df(card);
  if (rc == 0)
    rc = on_file_if_present(card, kk, ang_delete);
  if (rc == 0)
    rc = app_select_obj_df(card);
  if (rc == 0)
    rc = on_file_if_present(card, 0xC000 | kk, ang_delete);
  return rc;
}

/* Makes slot n ready for a new key pair inside an open transaction: 0 when it is, RC_APP_TAKEN when
 * it holds a live key pair, else the failure that keeps it from being used. */
static uint32_t take_slot(sc_card *card, uint64_t slot)
{
  slot_use use = SLOT_TAKEN;
  uint32_t rc = probe_slot(card, slot, &use);
  if (rc != 0)
    return rc;
  if (use == SLOT_TAKEN)
    return RC_APP_TAKEN;
  return use == SLOT_DEAD ? clear_dead_key(card, slot) : 0;
}

/* Usage bits of the generation command and the usage the token reports for each key type. */
static int usage_of(int key_type, int *command_bits, uint8_t *reported)
{
  switch (key_type) {
  case 1: *command_bits = 0x10; *reported = 0x08; return 1;
  case 2: *command_bits = 0x20; *reported = 0x20; return 1;
  case 3: *command_bits = 0x30; *reported = 0x28; return 1;
  default: return 0;
  }
}

static uint32_t generate_in(sc_card *card, uint64_t slot, int alg2012, int key_type, int param_code,
                            const uint8_t *block)
{
  int bits = 0;
  uint8_t reported = 0;
  usage_of(key_type, &bits, &reported);
  int kk = key_ref(slot);
  return ang_create_and_gen_keypair(card, kk, alg2012, bits, param_code, key_type == 1 ? NULL : block);
}

static void cache_generated(sc_card *card, uint64_t slot, int alg2012, int key_type, int param_code,
                            int32_t size_field)
{
  int bits = 0;
  key_params params = {(alg2012 & 1) ? FAMILY_2012 : FAMILY_2001, (uint8_t)param_code, 0, size_field};
  usage_of(key_type, &bits, &params.usage);
  cache_key_params(card, slot, &params);
  /* The key information of a key pair the slot held before is no longer on the token. */
  app_cache *cache = slot < APP_KEY_SLOTS ? app_cache_of(card) : NULL;
  if (cache != NULL)
    app_store_bytes(&cache->keys[slot].record, &cache->keys[slot].record_len, NULL, 0);
}

uint32_t app_generate_keypair(sc_card *card, uint64_t *slot, int alg2012, int key_type, int param_code,
                              const uint8_t *block)
{
  int bits = 0;
  uint8_t reported = 0;
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (slot == NULL || !usage_of(key_type, &bits, &reported))
    return RC_APP_BAD_ARG;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  /* The lowest slot without a live key pair: a slot whose key pair was destroyed is used again, so
   * renewing a key keeps taking the same slot and the search does not grow with the keys destroyed.
   * A slot that cannot be looked at or cleared counts as taken. */
  uint64_t chosen = 0;
  while (chosen < APP_KEY_SLOTS && take_slot(card, chosen) != 0)
    chosen++;
  /* No free key slot is reported as out of memory: callers take that answer as a full token. */
  if (chosen == APP_KEY_SLOTS)
    return app_end_own(card, RC_NO_MEMORY);
  rc = generate_in(card, chosen, alg2012, key_type, param_code, block);
  if (rc != 0)
    return app_end(card, rc);
  *slot = chosen;
  rc = sc_end(card);
  if (rc == 0)
    cache_generated(card, chosen, alg2012, key_type, param_code, -1);
  return rc;
}

uint32_t app_generate_keypair_by_id(sc_card *card, uint64_t slot, int alg2012, int key_type, int param_code,
                                    const uint8_t *block)
{
  int bits = 0;
  uint8_t reported = 0;
  uint32_t rc = begin_for_slot(card, slot);
  if (rc != 0)
    return rc;
  slot_use use = SLOT_TAKEN;
  rc = probe_slot(card, slot, &use);
  if (rc == 0 && use == SLOT_TAKEN)
    rc = RC_APP_TAKEN;
  if (rc == 0 && !usage_of(key_type, &bits, &reported))
    rc = RC_APP_BAD_ARG;
  if (rc == 0 && use == SLOT_DEAD)
    rc = clear_dead_key(card, slot);
  if (rc == 0)
    rc = generate_in(card, slot, alg2012, key_type, param_code, block);
  rc = app_end(card, rc);
  if (rc == 0)
    cache_generated(card, slot, alg2012, key_type, param_code, 0);
  return rc;
}

uint32_t app_get_public_key(sc_card *card, uint64_t slot, uint8_t *buffer, uint32_t *len)
{
  uint32_t rc = begin_for_slot(card, slot);
  if (rc != 0)
    return rc;
  rc = app_select_key_df(card);
  if (rc == 0)
    rc = ang_gen_keypair(card, key_ref(slot), 0x01, PUBLIC_KEY_REQUEST, sizeof PUBLIC_KEY_REQUEST, buffer, len);
  return app_end(card, rc);
}

static void put_param(uint32_t *out, uint32_t value)
{
  if (out != NULL)
    *out = value;
}

static uint32_t read_key_params(sc_card *card, uint64_t slot, uint32_t *family, uint32_t *param_code,
                                uint32_t *usage, int32_t *size_field, key_params *params)
{
  uint32_t rc = app_select_key_df(card);
  app_fcp fcp;
  if (rc == 0)
    rc = app_select_in_dir(card, key_ref(slot), &fcp);
  if (rc != 0)
    return rc;
  const uint8_t *size;
  uint32_t size_len;
  rc = fcp_find(&fcp, 0x80, &size, &size_len);
  if (rc == 0 && (size_len < 1 || size_len > 2))
    rc = RC_APP_CONTENT;
  if (rc != 0)
    return rc;
  params->size_field = (int32_t)fcp_number(size, size_len);
  if (size_field != NULL)
    *size_field = params->size_field;
  rc = a5_byte(&fcp, 0x85, &params->family);
  if (rc != 0)
    return rc;
  put_param(family, params->family);
  rc = a5_byte(&fcp, 0x86, &params->usage);
  if (rc != 0)
    return rc;
  put_param(usage, params->usage);
  rc = a5_byte(&fcp, 0x8E, &params->code);
  if (rc != 0)
    return rc;
  put_param(param_code, params->code);
  return 0;
}

uint32_t app_get_key_params(sc_card *card, uint64_t slot, uint32_t *family, uint32_t *param_code,
                            uint32_t *usage, int32_t *size_field)
{
  uint32_t checked = app_check_slot(card, slot);
  if (checked != 0)
    return checked;
  app_cache *cache = slot < APP_KEY_SLOTS ? app_cache_of(card) : NULL;
  if (cache != NULL && cache->keys[slot].valid) {
    const app_key_entry *entry = &cache->keys[slot];
    put_param(family, entry->family);
    put_param(param_code, entry->param_code);
    put_param(usage, entry->usage);
    if (size_field != NULL)
      *size_field = entry->size_field;
    return 0;
  }
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  key_params params;
  rc = app_end(card, read_key_params(card, slot, family, param_code, usage, size_field, &params));
  if (rc == 0)
    cache_key_params(card, slot, &params);
  return rc;
}

uint32_t app_deactivate_keypair(sc_card *card, uint64_t slot)
{
  uint32_t rc = begin_for_slot(card, slot);
  if (rc != 0)
    return rc;
  int kk = key_ref(slot);
  rc = app_select_key_df(card);
  if (rc == 0)
    rc = on_file_if_present(card, kk, ang_deactivate);
  if (rc == 0)
    rc = app_select_obj_df(card);
  if (rc == 0)
    rc = on_file_if_present(card, 0xC000 | kk, ang_delete);
  rc = app_end(card, rc);
  app_cache *cache = rc == 0 && slot < APP_KEY_SLOTS ? app_cache_of(card) : NULL;
  if (cache != NULL) {
    app_key_entry *entry = &cache->keys[slot];
    entry->valid = entry->family = entry->param_code = entry->usage = 0;
    app_store_bytes(&entry->record, &entry->record_len, NULL, 0);
  }
  return rc;
}

/* Deactivates every key file met; the walk ends after 110 of them. */
static uint32_t deactivate_key_file(sc_card *card, const app_fcp *fcp, void *ctx)
{
  uint32_t *deactivated = ctx;
  int kk;
  uint32_t rc = key_file_of(fcp, &kk);
  if (rc != 0 || kk == 0)
    return rc;
  ang_deactivate(card);
  return ++*deactivated == APP_KEY_SLOTS ? APP_WALK_STOP : 0;
}

uint32_t app_deactivate_all_keypairs(sc_card *card)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  uint32_t deactivated = 0;
  rc = app_select_key_df(card);
  if (rc == 0)
    rc = app_walk_dir(card, deactivate_key_file, &deactivated);
  return app_end(card, rc);
}

static uint32_t set_environment(sc_card *card, int p1, int p2, int tag, int value)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  uint8_t template_data[3] = {(uint8_t)tag, 0x01, (uint8_t)value};
  rc = app_select_key_df(card);
  if (rc == 0)
    rc = ang_mse_restore(card, 0x00);
  if (rc == 0)
    rc = ang_mse_set(card, p1, p2, template_data, sizeof template_data);
  return app_end(card, rc);
}

uint32_t set_sign_params(sc_card *card, uint64_t slot)
{
  return set_environment(card, 0x41, 0xB6, 0x84, key_ref(slot));
}

uint32_t set_verify_params(sc_card *card, uint64_t slot)
{
  return set_environment(card, 0x81, 0xB6, 0x83, key_ref(slot));
}

uint32_t set_digest_params(sc_card *card)
{
  return set_environment(card, 0x41, 0xAA, 0x80, 0x13);
}

uint32_t app_sign_hash(sc_card *card, uint64_t slot, const uint8_t *hash, uint32_t hash_len, uint8_t *buffer,
                       uint32_t *len)
{
  uint32_t rc = begin_for_slot(card, slot);
  if (rc != 0)
    return rc;
  rc = set_sign_params(card, slot);
  if (rc == 0)
    rc = ang_pso_sign(card, hash, (int32_t)hash_len, buffer, len);
  return app_end(card, rc);
}

uint32_t app_verify_sign(sc_card *card, uint64_t slot, const uint8_t *hash, uint32_t hash_len,
                         const uint8_t *sig, uint32_t sig_len)
{
  uint32_t rc = begin_for_slot(card, slot);
  if (rc != 0)
    return rc;
  rc = set_verify_params(card, slot);
  if (rc == 0)
    rc = ang_pso_verify(card, hash, (int32_t)hash_len, sig, (int32_t)sig_len);
  return app_end(card, rc);
}

/* Sends the data for hashing on the token, in chained pieces of at most 255 bytes. */
static uint32_t hash_on_token(sc_card *card, const uint8_t *data, uint32_t data_len)
{
  uint32_t rc = set_digest_params(card);
  for (uint32_t at = 0; rc == 0 && at < data_len; at += 255) {
    uint32_t piece = data_len - at < 255 ? data_len - at : 255;
    rc = ang_pso_digest(card, 1, data + at, (int32_t)piece, NULL, NULL);
  }
  return rc;
}

uint32_t app_sign_data(sc_card *card, uint64_t slot, const uint8_t *data, uint32_t data_len, uint8_t *buffer,
                       uint32_t *len)
{
  uint32_t rc = begin_for_slot(card, slot);
  if (rc != 0)
    return rc;
  rc = hash_on_token(card, data, data_len);
  if (rc == 0)
    rc = set_sign_params(card, slot);
  if (rc == 0)
    rc = ang_pso_sign_data(card, buffer, len);
  return app_end(card, rc);
}

uint32_t app_verify_sign_data(sc_card *card, uint64_t slot, const uint8_t *data, uint32_t data_len,
                              const uint8_t *sig, uint32_t sig_len)
{
  uint32_t rc = begin_for_slot(card, slot);
  if (rc != 0)
    return rc;
  rc = hash_on_token(card, data, data_len);
  if (rc == 0)
    rc = set_verify_params(card, slot);
  if (rc == 0)
    rc = ang_pso_verify_data(card, sig, (int32_t)sig_len);
  return app_end(card, rc);
}

uint32_t app_get_shared_secret(sc_card *card, uint64_t slot, const uint8_t *data, uint32_t data_len,
                               uint8_t *buffer, uint32_t *len)
{
  uint32_t rc = begin_for_slot(card, slot);
  if (rc != 0)
    return rc;
  rc = app_select_key_df(card);
  if (rc == 0)
    rc = ang_gen_dh_key(card, key_ref(slot), data, (int32_t)data_len, buffer, len);
  return app_end(card, rc);
}
