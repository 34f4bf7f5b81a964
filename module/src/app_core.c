#include <stdlib.h>
#include <string.h>

#include "module/src/app_internal.h"

const uint8_t APP_PATH_KEY_DF[2] = {0x05, 0x1F};
const uint8_t APP_PATH_OBJ_DF[2] = {0xBF, 0x11};
const uint8_t APP_OBJ_DF_NAME[8] = {'O', 'R', 'V', 'K', 'C', 'S', '1', '1'};
const uint8_t APP_FILE_SA[6] = {0x05, 0xFF, 0x05, 0x05, 0x05, 0xFF};

void cache_free(void *cache)
{
  app_cache *c = cache;
  if (c == NULL)
    return;
  for (int i = 0; i < APP_KEY_SLOTS; ++i)
    free(c->keys[i].record);
  for (int i = 0; i < APP_DATA_FILES; ++i)
    free(c->data[i].contents);
  free(c);
}

app_cache *app_cache_of(sc_card *card)
{
  if (card->cache == NULL || card->cache_release == NULL) {
    card->cache = calloc(1, sizeof(app_cache));
    card->cache_release = card->cache != NULL ? cache_free : NULL;
  }
  return card->cache;
}

uint32_t app_end(sc_card *card, uint32_t rc)
{
  uint32_t end = sc_end(card);
  return rc != 0 ? rc : end;
}

uint32_t app_end_own(sc_card *card, uint32_t rc)
{
  uint32_t end = sc_end(card);
  return end != 0 ? end : rc;
}

uint32_t get_tlv_data(const uint8_t *list, uint32_t list_len, int tag, const uint8_t **value,
                      uint32_t *value_len)
{
  if (list == NULL || list_len == 0)
    return RC_APP_TAG_ABSENT;
  const uint8_t *found = NULL;
  uint32_t found_len = 0;
  uint32_t at = 0;
  while (at < list_len) {
    if (at + 2 > list_len || at + 2 + list[at + 1] > list_len)
      return RC_APP_TAG_OVERRUN;
    if (list[at] == (uint8_t)tag) {
      if (found != NULL)
        return RC_APP_TAG_TWICE;
      found = list + at + 2;
      found_len = list[at + 1];
    }
    at += 2u + list[at + 1];
  }
  if (found == NULL)
    return RC_APP_TAG_ABSENT;
  if (value != NULL)
    *value = found;
  if (value_len != NULL)
    *value_len = found_len;
  return 0;
}

static uint32_t find_template(const app_fcp *fcp, const uint8_t **body, uint32_t *body_len)
{
  uint32_t rc = get_tlv_data(fcp->bytes, fcp->len, 0x62, body, body_len);
  if (rc == 0 && *body_len == 0)
    return RC_APP_TAG_ABSENT;
  return rc;
}

uint32_t fcp_find(const app_fcp *fcp, int tag, const uint8_t **value, uint32_t *len)
{
  const uint8_t *body;
  uint32_t body_len;
  uint32_t rc = find_template(fcp, &body, &body_len);
  return rc != 0 ? rc : get_tlv_data(body, body_len, tag, value, len);
}

uint32_t fcp_find_a5(const app_fcp *fcp, int tag, const uint8_t **value, uint32_t *len)
{
  const uint8_t *a5;
  uint32_t a5_len;
  uint32_t rc = fcp_find(fcp, 0xA5, &a5, &a5_len);
  if (rc == 0 && a5_len == 0)
    rc = RC_APP_TAG_ABSENT;
  return rc != 0 ? rc : get_tlv_data(a5, a5_len, tag, value, len);
}

static uint32_t compare_value(uint32_t rc, const uint8_t *value, uint32_t len, const uint8_t *expected,
                              uint32_t expected_len)
{
  if (rc != 0)
    return rc;
  if (len != expected_len || memcmp(value, expected, len) != 0)
    return RC_APP_CONTENT;
  return 0;
}

uint32_t fcp_expect(const app_fcp *fcp, int tag, const uint8_t *expected, uint32_t expected_len)
{
  const uint8_t *value = NULL;
  uint32_t len = 0;
  uint32_t rc = fcp_find(fcp, tag, &value, &len);
  return compare_value(rc, value, len, expected, expected_len);
}

uint32_t fcp_expect_a5(const app_fcp *fcp, int tag, const uint8_t *expected, uint32_t expected_len)
{
  const uint8_t *value = NULL;
  uint32_t len = 0;
  uint32_t rc = fcp_find_a5(fcp, tag, &value, &len);
  return compare_value(rc, value, len, expected, expected_len);
}

uint32_t fcp_number(const uint8_t *value, uint32_t len)
{
  uint32_t number = 0;
  for (uint32_t i = 0; i < len; ++i)
    number = number << 8 | value[i];
  return number;
}

uint32_t app_select_key_df(sc_card *card)
{
  return ang_select_from_mf(card, APP_PATH_KEY_DF, 2, NULL, NULL);
}

uint32_t app_select_obj_df(sc_card *card)
{
  return ang_select_from_mf(card, APP_PATH_OBJ_DF, 2, NULL, NULL);
}

uint32_t app_select_obj_df_checked(sc_card *card)
{
  app_fcp fcp = {.len = 0};
  uint32_t rc = ang_select_by_aid(card, APP_OBJ_DF_NAME, sizeof APP_OBJ_DF_NAME, fcp.bytes, &fcp.len);
  if (rc != 0)
    return rc;
  return fcp_expect(&fcp, 0x83, APP_PATH_OBJ_DF, 2);
}

uint32_t app_select_in_dir(sc_card *card, int fid, app_fcp *fcp)
{
  uint8_t path[2] = {(uint8_t)(fid >> 8), (uint8_t)fid};
  if (fcp == NULL)
    return ang_select_from_cur_dir(card, path, 2, NULL, NULL);
  fcp->len = 0;
  return ang_select_from_cur_dir(card, path, 2, fcp->bytes, &fcp->len);
}

uint32_t app_walk_dir(sc_card *card, app_visit_fn visit, void *ctx)
{
  app_fcp fcp = {.len = 0};
  uint32_t walk = ang_select_first(card, fcp.bytes, &fcp.len);
  while (walk == 0) {
    uint32_t rc = visit(card, &fcp, ctx);
    if (rc == APP_WALK_STOP)
      return 0;
    if (rc != 0)
      return rc;
    fcp.len = 0;
    walk = ang_select_next(card, fcp.bytes, &fcp.len);
  }
  /* the token ends a walk by refusing the next file; a walk cut short by the transport is no list */
  return RC_IS_TRANSPORT(walk) ? walk : 0;
}

uint32_t app_check_slot(const sc_card *card, uint64_t slot)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  return slot > APP_MAX_KEY_SLOT ? RC_APP_RANGE : 0;
}

/* Replaces a cached copy; a failed allocation leaves the entry empty. */
void app_store_bytes(uint8_t **slot, uint32_t *slot_len, const uint8_t *bytes, uint32_t len)
{
  free(*slot);
  *slot = NULL;
  *slot_len = 0;
  if (bytes == NULL || len == 0)
    return;
  *slot = malloc(len);
  if (*slot == NULL)
    return;
  memcpy(*slot, bytes, len);
  *slot_len = len;
}

void app_put_list_entry(uint8_t *entry, uint8_t number, uint16_t fid, uint16_t size)
{
  entry[0] = number;
  memcpy(entry + 1, &fid, sizeof fid);
  memcpy(entry + 3, &size, sizeof size);
}
