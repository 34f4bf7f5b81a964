#include "module/src/ang.h"
#include "module/src/ang_apdu.h"

static uint32_t read_record(sc_card *card, int p1, int p2, uint8_t *out, uint32_t *out_len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0xB2, p1, p2);
  apdu_byte(&cmd, 0x01);
  return apdu_run(card, &cmd, out, out_len);
}

uint32_t ang_read_record(sc_card *card, int record, uint8_t *out, uint32_t *out_len)
{
  return read_record(card, record, 0x04, out, out_len);
}

uint32_t ang_read_record_by_tag(sc_card *card, int tag, uint8_t *out, uint32_t *out_len)
{
  return read_record(card, tag, 0x00, out, out_len);
}

uint32_t ang_read_next_record_by_tag(sc_card *card, int tag, uint8_t *out, uint32_t *out_len)
{
  return read_record(card, tag, 0x02, out, out_len);
}

static uint32_t record_write(sc_card *card, int ins, int p1, int p2, const uint8_t *data, int32_t len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, ins, p1, p2);
  apdu_byte(&cmd, len);
  apdu_bytes(&cmd, data, (uint32_t)len & 0xFF);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_append_record(sc_card *card, const uint8_t *data, int32_t len)
{
  return record_write(card, 0xE2, 0x00, 0x00, data, len);
}

uint32_t ang_append_record_with_tag(sc_card *card, int tag, const uint8_t *data, int32_t len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0xE2, 0x00, 0x00);
  apdu_byte(&cmd, len + 2);
  apdu_byte(&cmd, tag);
  apdu_byte(&cmd, len);
  apdu_bytes(&cmd, data, (uint32_t)len & 0xFF);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_update_record(sc_card *card, int record, const uint8_t *data, int32_t len)
{
  return record_write(card, 0xDC, record, 0x04, data, len);
}
