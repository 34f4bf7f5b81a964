#include "module/src/app_internal.h"

#define SERIAL_TAG 0xD1
#define SERIAL_LE 0x10

/* Runs one command in its own transaction. */
static uint32_t in_transaction(sc_card *card, uint32_t (*command)(sc_card *, uint8_t *, uint32_t *),
                               uint8_t *buffer, uint32_t *len)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  return app_end(card, command(card, buffer, len));
}

uint32_t app_get_dev_info(sc_card *card, uint8_t *buffer, uint32_t *len)
{
  return in_transaction(card, ang_get_dev_info, buffer, len);
}

uint32_t app_get_challenge(sc_card *card, uint8_t *buffer, uint32_t *len)
{
  return in_transaction(card, ang_get_challenge, buffer, len);
}

static uint32_t selftest_command(sc_card *card, uint8_t *buffer, uint32_t *len)
{
  return ang_run_dev_selftest(card);
}

uint32_t app_run_dev_selftest(sc_card *card)
{
  return in_transaction(card, selftest_command, NULL, NULL);
}

static uint32_t read_serial(sc_card *card, uint8_t *buffer, uint32_t *len)
{
  uint32_t rc = ang_select_mf(card, NULL, NULL);
  if (rc != 0)
    return rc;
  rc = ang_get_df_data(card, SERIAL_TAG, SERIAL_LE, buffer, len);
  /* 6C xx: the card tells the right length; ask again with it. */
  if ((rc & 0xFFFFFF00u) == 0x6C00)
    rc = ang_get_df_data(card, SERIAL_TAG, (int)(rc & 0xFF), buffer, len);
  return rc;
}

uint32_t app_get_dev_sn(sc_card *card, uint8_t *buffer, uint32_t *len)
{
  return in_transaction(card, read_serial, buffer, len);
}

static uint32_t memory_value(const app_fcp *fcp, int tag)
{
  const uint8_t *value;
  uint32_t len;
  if (fcp_find_a5(fcp, tag, &value, &len) != 0 || len < 1 || len > 3)
    return 0;
  return fcp_number(value, len);
}

uint32_t app_get_mf_memory(sc_card *card, uint32_t *total, uint32_t *free_memory)
{
  if (card == NULL)
    return RC_APP_NO_CARD;
  if (total == NULL || free_memory == NULL)
    return RC_APP_BAD_ARG;
  uint32_t rc = sc_begin(card);
  if (rc != 0)
    return rc;
  app_fcp fcp = {.len = 0};
  *total = 0;
  *free_memory = 0;
  if (ang_select_mf(card, fcp.bytes, &fcp.len) == 0) {
    *total = memory_value(&fcp, 0x80);
    *free_memory = memory_value(&fcp, 0x81);
  }
  return sc_end(card);
}
