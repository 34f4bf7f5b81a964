#include "module/src/ang.h"
#include "module/src/ang_apdu.h"

#define PIECE_MAX 255

static uint32_t header_only(sc_card *card, int cla, int ins, int p1, int p2)
{
  apdu cmd;
  apdu_header(&cmd, cla, ins, p1, p2);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_verify_secret(sc_card *card, int ref, const uint8_t *data, int32_t len)
{
  if (len > PIECE_MAX)
    len = PIECE_MAX;
  if (len < 0)
    len = 0;
  apdu cmd;
  apdu_header(&cmd, 0x00, 0x20, 0x00, ref);
  apdu_byte(&cmd, len);
  apdu_bytes(&cmd, data, (uint32_t)len);
  return apdu_run_secret(card, &cmd);
}

uint32_t ang_get_retry_counter(sc_card *card, int ref)
{
  return header_only(card, 0x00, 0x20, 0x00, ref);
}

uint32_t ang_change_reference_data(sc_card *card, int ref, const uint8_t *data, int32_t len)
{
  for (int32_t at = 0; at < len; at += PIECE_MAX) {
    int32_t piece = len - at < PIECE_MAX ? len - at : PIECE_MAX;
    apdu cmd;
    apdu_header(&cmd, 0x00, 0x24, 0x01, ref);
    apdu_byte(&cmd, piece);
    apdu_bytes(&cmd, data + at, (uint32_t)piece);
    uint32_t rc = apdu_run_secret(card, &cmd);
    if (rc != 0)
      return rc;
  }
  return 0;
}

uint32_t ang_reset_retry_counter(sc_card *card, int ref)
{
  return header_only(card, 0x00, 0x2C, 0x03, ref);
}

uint32_t ang_forget_secret(sc_card *card, int ref)
{
  return header_only(card, 0x80, 0x52, 0x00, ref);
}

uint32_t ang_forget_all_secrets(sc_card *card)
{
  return header_only(card, 0x80, 0x52, 0x00, 0x00);
}
