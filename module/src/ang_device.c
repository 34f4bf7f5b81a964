#include <string.h>

#include "module/src/ang.h"
#include "module/src/ang_apdu.h"
#include "module/src/p11.h"

#define SERIAL_LEN 8

static void device_query(apdu *cmd, int p1)
{
  apdu_header(cmd, 0x80, 0xFE, p1, 0x00);
  apdu_byte(cmd, 0x00);
  apdu_byte(cmd, 0x01);
}

uint32_t ang_get_dev_info(sc_card *card, uint8_t *out, uint32_t *out_len)
{
  apdu cmd;
  device_query(&cmd, 0x00);
  return apdu_run(card, &cmd, out, out_len);
}

uint32_t ang_get_dev_sn(sc_card *card, uint8_t *serial, uint32_t *len)
{
  apdu cmd;
  apdu_answer answer;
  device_query(&cmd, 0x06);
  uint32_t rc = apdu_exchange(card, &cmd, &answer);
  if (rc != 0)
    return rc;
  if (!apdu_is_success(answer.sw))
    return answer.sw;
  if (apdu_data_len(&answer) < SERIAL_LEN)
    return 0x6A88;
  if (serial != NULL)
    memcpy(serial, answer.bytes, SERIAL_LEN);
  if (len != NULL)
    *len = SERIAL_LEN;
  return 0;
}

/* One step of the device self-test: the answer must carry exactly the expected byte, or (when
 * `empty_ok`) no data at all. */
static uint32_t selftest_step(sc_card *card, int p1, uint8_t expected, int empty_ok)
{
  apdu cmd;
  apdu_answer answer;
  device_query(&cmd, p1);
  uint32_t rc = apdu_exchange(card, &cmd, &answer);
  if (rc != 0)
    return rc;
  if (!apdu_is_success(answer.sw))
    return answer.sw;
  uint32_t data_len = apdu_data_len(&answer);
  if (data_len == 0 && empty_ok)
    return 0;
  if (data_len != 1 || answer.bytes[0] != expected)
    return RC_APP_SELFTEST;
  return 0;
}

uint32_t ang_run_dev_selftest(sc_card *card)
{
  uint32_t rc = selftest_step(card, 0x01, 0x00, 0);
  if (rc == 0)
    rc = selftest_step(card, 0x03, 0x00, 1);
  if (rc == 0)
    rc = selftest_step(card, 0x05, 0x3F, 0);
  return rc;
}

uint32_t ang_get_data(sc_card *card, int tag, uint8_t *out, uint32_t *out_len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0xCA, 0x02, tag);
  apdu_byte(&cmd, 0x01);
  return apdu_run(card, &cmd, out, out_len);
}

uint32_t ang_get_df_data(sc_card *card, int tag, int le, uint8_t *out, uint32_t *out_len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0xCA, 0x00, tag);
  apdu_byte(&cmd, le);
  return apdu_run(card, &cmd, out, out_len);
}

static uint32_t put_data(sc_card *card, int p1, int tag, const uint8_t *data, int32_t len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0xDA, p1, tag);
  apdu_byte(&cmd, len);
  apdu_bytes(&cmd, data, (uint32_t)len & 0xFF);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_put_df_data(sc_card *card, int tag, const uint8_t *data, int32_t len)
{
  return put_data(card, 0x00, tag, data, len);
}

uint32_t ang_put_data(sc_card *card, int tag, const uint8_t *data, int32_t len)
{
  return put_data(card, 0x02, tag, data, len);
}
