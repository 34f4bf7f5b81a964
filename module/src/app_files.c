#include <stdlib.h>
#include <string.h>

#include "module/src/app_internal.h"

#define KEY_INFO_SIZE 255
#define PIECE 255
#define DATA_FID_BASE 0xD100
#define KEY_INFO_FID_BASE 0xC000
#define SW_FILE_NOT_FOUND 0x6A82u

static int key_info_fid(uint64_t slot)
{
  return KEY_INFO_FID_BASE | (int)(slot + APP_KEY_REF_BASE);
}

static int cached_data_number(uint64_t number)
{
  return number >= 1 && number <= 254;
}

static app_key_entry *key_entry(sc_card *card, uint64_t slot)
{
  app_cache *cache = slot < APP_KEY_SLOTS ? app_cache_of(card) : NULL;
  return cache != NULL ? &cache->keys[slot] : NULL;
}

static app_data_entry *data_entry(sc_card *card, uint64_t number)
{
  app_cache *cache = cached_data_number(number) ? app_cache_of(card) : NULL;
  return cache != NULL ? &cache->data[number] : NULL;
}

static void cache_data(sc_card *card, uint64_t number, const uint8_t *contents, uint32_t len)
{
  app_data_entry *entry = data_entry(card, number);
  if (entry == NULL)
    return;
  app_store_bytes(&entry->contents, &entry->len, contents, len);
  entry->len = len;
  entry->valid = 1;
}

static void cache_key_record(sc_card *card, uint64_t slot, const uint8_t *record, uint32_t len)
{
  app_key_entry *entry = key_entry(card, slot);
  if (entry != NULL)
    app_store_bytes(&entry->record, &entry->record_len, record, len);
}

void app_cache_forget_file(sc_card *card, uint64_t number)
{
  app_data_entry *entry = card != NULL && card->cache != NULL ? data_entry(card, number) : NULL;
  if (entry != NULL) {
    app_store_bytes(&entry->contents, &entry->len, NULL, 0);
    entry->valid = 0;
  }
}

void app_cache_forget_key(sc_card *card, uint64_t slot)
{
  app_key_entry *entry = card != NULL && card->cache != NULL ? key_entry(card, slot) : NULL;
  if (entry != NULL) {
    app_store_bytes(&entry->record, &entry->record_len, NULL, 0);
    entry->valid = 0;
  }
}

void app_cache_forget_all(sc_card *card)
{
  if (card == NULL || card->cache == NULL)
    return;
  if (card->cache_release != NULL)
    card->cache_release(card->cache);
  card->cache = NULL;
  card->cache_release = NULL;
}

/* Selects the object DF from the MF and then C0 kk in it, without control parameters. */
static uint32_t select_key_info(sc_card *card, uint64_t slot)
{
  uint32_t rc = app_select_obj_df(card);
  if (rc != 0)
    return rc;
  return app_select_in_dir(card, key_info_fid(slot), NULL) == 0 ? 0 : RC_APP_NO_KEY_INFO;
}

/* Writes contents in pieces of at most 255 bytes from offset 0. */
static uint32_t write_pieces(sc_card *card, const uint8_t *contents, uint32_t len)
{
  for (uint32_t at = 0; at < len; at += PIECE) {
    uint32_t piece = len - at < PIECE ? len - at : PIECE;
    uint32_t rc = ang_update_binary(card, (uint16_t)at, contents + at, (int32_t)piece);
    if (rc != 0)
      return rc;
  }
  return 0;
}

/* Reads `size` bytes in pieces of at most 255 bytes, each from where the previous one ended. */
static uint32_t read_pieces(sc_card *card, uint8_t *into, uint32_t size)
{
  uint32_t at = 0;
  while (at < size) {
    uint8_t piece[ANG_RESPONSE_MAX];
    uint32_t want = size - at < PIECE ? size - at : PIECE;
    uint32_t got = want;
    uint32_t rc = ang_read_binary(card, (uint16_t)at, piece, &got);
    if (rc != 0)
      return rc;
    if (got == 0 || got > want)
      return RC_APP_CONTENT;
    memcpy(into + at, piece, got);
    at += got;
  }
  return 0;
}

static uint32_t create_transparent(sc_card *card, int fid, uint32_t size)
{
  uint32_t rc = ang_create_bf(card, fid, (int)size, APP_FILE_SA, sizeof APP_FILE_SA);
  return rc != 0 ? rc : ang_activate(card);
}

uint32_t app_set_key_info(sc_card *card, uint64_t slot, const uint8_t *record, uint32_t len)
{
  uint32_t checked = app_check_slot(card, slot);
  if (checked != 0)
    return checked;
  if (record == NULL || len < 1 || len > KEY_INFO_SIZE)
    return RC_APP_BAD_ARG;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  rc = app_select_obj_df(card);
  if (rc != 0)
    return app_end(card, rc);
  if (app_select_in_dir(card, key_info_fid(slot), NULL) == 0)
    return app_end_own(card, RC_APP_TAKEN);
  rc = ang_create_bf(card, key_info_fid(slot), KEY_INFO_SIZE, APP_FILE_SA, sizeof APP_FILE_SA);
  if (rc == 0)
    rc = ang_update_binary(card, 0, record, (int32_t)len);
  if (rc == 0)
    rc = ang_activate(card);
  rc = app_end(card, rc);
  if (rc == 0)
    cache_key_record(card, slot, record, len);
  return rc;
}

uint32_t app_get_key_info(sc_card *card, uint64_t slot, uint8_t *buffer, uint32_t len)
{
  uint32_t checked = app_check_slot(card, slot);
  if (checked != 0)
    return checked;
  if (buffer == NULL || len == 0)
    return RC_APP_BAD_ARG;
  app_key_entry *entry = key_entry(card, slot);
  if (entry != NULL && entry->valid && entry->record != NULL) {
    uint32_t copied = entry->record_len < len ? entry->record_len : len;
    memcpy(buffer, entry->record, copied);
    return copied == entry->record_len ? 0 : RC_APP_CONTENT;
  }
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  uint8_t data[ANG_RESPONSE_MAX];
  uint32_t got = len & 0xFF;
  rc = select_key_info(card, slot);
  if (rc == RC_APP_NO_KEY_INFO)
    return app_end_own(card, rc);
  if (rc == 0)
    rc = ang_read_binary(card, 0, data, &got);
  rc = app_end(card, rc);
  if (rc != 0)
    return rc;
  uint32_t copied = got < len ? got : len;
  memcpy(buffer, data, copied);
  cache_key_record(card, slot, data, got);
  return got == len ? 0 : RC_APP_CONTENT;
}

uint32_t app_update_key_info(sc_card *card, uint64_t slot, const uint8_t *record, uint32_t len)
{
  uint32_t checked = app_check_slot(card, slot);
  if (checked != 0)
    return checked;
  if (record == NULL || len == 0)
    return RC_APP_BAD_ARG;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  rc = select_key_info(card, slot);
  if (rc == RC_APP_NO_KEY_INFO)
    return app_end_own(card, rc);
  if (rc == 0)
    rc = ang_update_binary(card, 0, record, (int32_t)(len & 0xFF));
  rc = app_end(card, rc);
  if (rc == 0)
    cache_key_record(card, slot, record, len);
  return rc;
}

uint32_t app_remove_key_info(sc_card *card, uint64_t slot)
{
  uint32_t checked = app_check_slot(card, slot);
  if (checked != 0)
    return checked;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  rc = select_key_info(card, slot);
  if (rc == RC_APP_NO_KEY_INFO)
    return app_end_own(card, rc);
  if (rc == 0)
    rc = ang_delete(card);
  rc = app_end(card, rc);
  if (rc == 0)
    cache_key_record(card, slot, NULL, 0);
  return rc;
}

/* The size in tag 80 of a file's control parameters: 1 or 2 bytes. */
static uint32_t file_size(const app_fcp *fcp, uint32_t *size)
{
  const uint8_t *value;
  uint32_t len;
  uint32_t rc = fcp_find(fcp, 0x80, &value, &len);
  if (rc != 0)
    return rc;
  if (len > 2)
    return RC_APP_CONTENT;
  *size = fcp_number(value, len);
  return 0;
}

/* One file met while listing the object DF: caches what it holds and appends a listing entry. */
static uint32_t list_one_file(sc_card *card, const app_fcp *fcp, uint8_t *work, uint32_t *found)
{
  const uint8_t *fid;
  uint32_t fid_len;
  uint32_t rc = fcp_find(fcp, 0x83, &fid, &fid_len);
  if (rc != 0)
    return rc;
  if (fid_len != 2)
    return 0;
  if (fid[0] == 0xD1 && fid[1] != 0x00) {
    uint32_t size = 0;
    if (file_size(fcp, &size) != 0)
      return 0;
    uint8_t *contents = size != 0 ? malloc(size) : NULL;
    if (contents != NULL) {
      if (read_pieces(card, contents, size) != 0) {
        free(contents);
        return 0;
      }
      if (fid[1] != 0xFF)
        cache_data(card, fid[1], contents, size);
      free(contents);
    }
    app_put_list_entry(work + *found * APP_LIST_ENTRY, fid[1], (uint16_t)(DATA_FID_BASE | fid[1]), (uint16_t)size);
    (*found)++;
  } else if (fid[0] == 0xC0) {
    uint8_t data[ANG_RESPONSE_MAX];
    uint32_t got = 0xFF;
    rc = ang_read_binary(card, 0, data, &got);
    if (rc != 0)
      return rc;
    int slot = fid[1] - APP_KEY_REF_BASE;
    if (got != 0 && slot >= 0 && slot < APP_KEY_SLOTS)
      cache_key_record(card, (uint64_t)slot, data, got);
  }
  return 0;
}

typedef struct file_listing {
  uint8_t *entries;
  uint32_t found;
} file_listing;

static uint32_t list_file(sc_card *card, const app_fcp *fcp, void *ctx)
{
  file_listing *listing = ctx;
  uint32_t rc = list_one_file(card, fcp, listing->entries, &listing->found);
  if (rc != 0)
    return rc;
  return listing->found == APP_DATA_FILES ? APP_WALK_STOP : 0;
}

uint32_t app_enum_data_files(sc_card *card, uint8_t *list, uint32_t *count)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (list == NULL || count == NULL)
    return RC_APP_BAD_ARG;
  file_listing listing = {calloc(APP_DATA_FILES, APP_LIST_ENTRY), 0};
  if (listing.entries == NULL)
    return RC_NO_MEMORY;
  app_cache_of(card);
  uint32_t rc = sc_begin(card);
  if (rc == 0) {
    rc = app_select_obj_df_checked(card);
    if (rc == 0)
      rc = app_walk_dir(card, list_file, &listing);
    rc = app_end(card, rc);
  }
  if (rc == 0) {
    uint32_t copied = listing.found < *count ? listing.found : *count;
    memcpy(list, listing.entries, (size_t)copied * APP_LIST_ENTRY);
    *count = copied;
  }
  free(listing.entries);
  return rc;
}

/* Selects D1 nn in the object DF (found by name) and reads its size. */
static uint32_t select_data_file(sc_card *card, uint64_t number, uint32_t *size)
{
  uint32_t rc = app_select_obj_df_checked(card);
  app_fcp fcp;
  if (rc == 0)
    rc = app_select_in_dir(card, DATA_FID_BASE | (int)number, &fcp);
  if (rc == 0)
    rc = file_size(&fcp, size);
  return rc;
}

uint32_t app_read_data_file(sc_card *card, uint64_t number, uint8_t **contents, uint32_t *len)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (number < 1 || number > 255)
    return RC_APP_RANGE;
  if (contents == NULL || len == NULL)
    return RC_APP_BAD_ARG;
  *contents = NULL;
  *len = 0;
  app_data_entry *entry = data_entry(card, number);
  if (entry != NULL && entry->valid) {
    if (entry->len != 0) {
      *contents = malloc(entry->len);
      if (*contents == NULL)
        return RC_NO_MEMORY;
      memcpy(*contents, entry->contents, entry->len);
    }
    *len = entry->len;
    return 0;
  }
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  uint32_t size = 0;
  uint8_t *buffer = NULL;
  rc = select_data_file(card, number, &size);
  if (rc == 0 && size != 0) {
    buffer = malloc(size);
    rc = buffer == NULL ? RC_NO_MEMORY : read_pieces(card, buffer, size);
  }
  rc = app_end(card, rc);
  if (rc != 0) {
    free(buffer);
    return rc;
  }
  *contents = buffer;
  *len = size;
  if (buffer != NULL)
    cache_data(card, number, buffer, size);
  return 0;
}

uint32_t app_write_data_file(sc_card *card, uint64_t number, const uint8_t *contents, uint32_t len)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (number < 1 || number > 255)
    return RC_APP_RANGE;
  if (contents == NULL || len == 0)
    return RC_APP_BAD_ARG;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  uint32_t size = 0;
  rc = select_data_file(card, number, &size);
  if (rc == 0 && size != len) {
    rc = ang_delete(card);
    if (rc == 0)
      rc = create_transparent(card, DATA_FID_BASE | (int)number, len);
  }
  if (rc == 0)
    rc = write_pieces(card, contents, len);
  rc = app_end(card, rc);
  if (rc == 0)
    cache_data(card, number, contents, len);
  return rc;
}

/* The first data-file number the cache and the token both leave free, 0 when none is. */
static uint32_t first_free_number(sc_card *card, uint64_t *number)
{
  for (uint64_t nn = 1; nn <= 255; ++nn) {
    app_data_entry *entry = data_entry(card, nn);
    if (entry != NULL && entry->valid)
      continue;
    uint32_t rc = app_select_in_dir(card, DATA_FID_BASE | (int)nn, NULL);
    if (rc == SW_FILE_NOT_FOUND) {
      *number = nn;
      return 0;
    }
    if (rc != 0)
      return rc;
  }
  *number = 0;
  return 0;
}

uint32_t app_create_data_file(sc_card *card, const uint8_t *contents, uint32_t len, uint64_t *number)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (contents == NULL || len == 0 || number == NULL)
    return RC_APP_BAD_ARG;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  uint64_t nn = 0;
  rc = app_select_obj_df_checked(card);
  if (rc == 0)
    rc = first_free_number(card, &nn);
  if (rc == 0 && nn == 0)
    return app_end_own(card, RC_APP_RANGE);
  if (rc == 0) {
    *number = nn;
    rc = create_transparent(card, DATA_FID_BASE | (int)nn, len);
  }
  if (rc == 0)
    rc = write_pieces(card, contents, len);
  rc = app_end(card, rc);
  if (rc == 0)
    cache_data(card, nn, contents, len);
  return rc;
}

uint32_t app_remove_data_file(sc_card *card, uint64_t number)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (number < 1 || number > 255)
    return RC_APP_BAD_ARG;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  rc = app_select_obj_df(card);
  if (rc != 0)
    return app_end(card, rc);
  /* A file that is not there counts as removed. */
  if (app_select_in_dir(card, DATA_FID_BASE | (int)number, NULL) != 0)
    return sc_end(card);
  rc = app_end(card, ang_delete(card));
  if (rc == 0)
    app_cache_forget_file(card, number);
  return rc;
}

uint32_t app_remove_all_data(sc_card *card)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  for (;;) {
    rc = ang_select_by_aid(card, APP_OBJ_DF_NAME, sizeof APP_OBJ_DF_NAME, NULL, NULL);
    if (rc != 0)
      return app_end(card, rc);
    if (ang_select_first(card, NULL, NULL) != 0)
      break;
    /* Files the token refuses to delete are stepped over. */
    while (ang_delete(card) != 0)
      if (ang_select_next(card, NULL, NULL) != 0)
        return sc_end(card);
  }
  return sc_end(card);
}
