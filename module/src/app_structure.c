#include "module/src/app_internal.h"

typedef struct expected_tag {
  int in_a5;
  int tag;
  uint8_t len;
  uint8_t value[10];
} expected_tag;

static uint32_t check_tags(const app_fcp *fcp, const expected_tag *tags, int count)
{
  for (int i = 0; i < count; ++i) {
    const expected_tag *t = &tags[i];
    uint32_t rc = t->in_a5 ? fcp_expect_a5(fcp, t->tag, t->value, t->len) : fcp_expect(fcp, t->tag, t->value, t->len);
    if (rc != 0)
      return rc;
  }
  return 0;
}

static const uint8_t KEY_DF_NAME[7] = {'V', 'U', 'D', 'e', 'r', 'D', 'F'};

static const expected_tag KEY_DF_TAGS[] = {
    {0, 0x84, 7, {'V', 'U', 'D', 'e', 'r', 'D', 'F'}},
    {0, 0x83, 2, {0x05, 0x1F}},
    {0, 0x82, 1, {0x38}},
    {0, 0x8A, 1, {0x05}},
    {0, 0x86, 5, {0xFF, 0xFF, 0x02, 0xFF, 0xD1}},
    {1, 0x8A, 1, {0x01}},
};

static const expected_tag USER_PIN_TAGS[] = {
    {0, 0x82, 1, {0x11}},
    {0, 0x8A, 1, {0x05}},
    {0, 0x86, 10, {0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x06, 0x06, 0xFF, 0xFF, 0xFF}},
    {1, 0x87, 1, {0x05}},
    {1, 0x89, 1, {0x0A}},
};

static const expected_tag PUK_TAGS[] = {
    {0, 0x82, 1, {0x11}},
    {0, 0x8A, 1, {0x05}},
    {0, 0x86, 10, {0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x07, 0xFF, 0xFF, 0xFF, 0xFF}},
    {1, 0x87, 1, {0x07}},
};

static const expected_tag OBJ_DF_TAGS[] = {
    {0, 0x84, 8, {'O', 'R', 'V', 'K', 'C', 'S', '1', '1'}},
    {0, 0x83, 2, {0xBF, 0x11}},
    {0, 0x82, 1, {0x38}},
    {0, 0x8A, 1, {0x05}},
    {0, 0x86, 5, {0xFF, 0xFF, 0x02, 0x05, 0x05}},
    {1, 0x8A, 1, {0x01}},
};

#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

static uint32_t check_dir_by_name(sc_card *card, const uint8_t *name, uint32_t name_len, const expected_tag *tags,
                                  int count)
{
  app_fcp fcp = {.len = 0};
  uint32_t rc = ang_select_by_aid(card, name, (int32_t)name_len, fcp.bytes, &fcp.len);
  return rc != 0 ? rc : check_tags(&fcp, tags, count);
}

static uint32_t check_in_dir(sc_card *card, int fid, const expected_tag *tags, int count)
{
  app_fcp fcp;
  uint32_t rc = app_select_in_dir(card, fid, &fcp);
  return rc != 0 ? rc : check_tags(&fcp, tags, count);
}

uint32_t app_check_structure(sc_card *card)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  app_cache_of(card);
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  rc = ang_select_mf(card, NULL, NULL);
  if (rc == 0)
    rc = check_dir_by_name(card, KEY_DF_NAME, sizeof KEY_DF_NAME, KEY_DF_TAGS, COUNT(KEY_DF_TAGS));
  if (rc == 0)
    rc = check_in_dir(card, 0x0005, USER_PIN_TAGS, COUNT(USER_PIN_TAGS));
  if (rc == 0)
    rc = check_in_dir(card, 0x0007, PUK_TAGS, COUNT(PUK_TAGS));
  if (rc == 0)
    rc = check_dir_by_name(card, APP_OBJ_DF_NAME, sizeof APP_OBJ_DF_NAME, OBJ_DF_TAGS, COUNT(OBJ_DF_TAGS));
  return rc == RC_APP_CONTENT ? app_end_own(card, rc) : app_end(card, rc);
}
