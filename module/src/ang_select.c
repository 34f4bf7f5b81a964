#include "module/src/ang.h"
#include "module/src/ang_apdu.h"

#define P2_FCP 0x04
#define P2_NONE 0x0C

static int fcp_wanted(const uint8_t *out)
{
  return out != NULL;
}

/* SELECT with a data field; the trailing Le byte goes out when the FCP is wanted or `always_le`. */
static uint32_t select_with(sc_card *card, int p1, const uint8_t *data, int32_t len, int always_le,
                            uint8_t *out, uint32_t *out_len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0xA4, p1, fcp_wanted(out) ? P2_FCP : P2_NONE);
  apdu_byte(&cmd, len);
  apdu_bytes(&cmd, data, (uint32_t)len & 0xFF);
  if (always_le || fcp_wanted(out))
    apdu_byte(&cmd, 0x01);
  return apdu_run(card, &cmd, out, out_len);
}

uint32_t ang_select_mf(sc_card *card, uint8_t *out, uint32_t *out_len)
{
  static const uint8_t mf[2] = {0x3F, 0x00};
  return select_with(card, 0x00, mf, 2, 0, out, out_len);
}

uint32_t ang_select_by_aid(sc_card *card, const uint8_t *name, int32_t len, uint8_t *out, uint32_t *out_len)
{
  return select_with(card, 0x04, name, len, 1, out, out_len);
}

uint32_t ang_select_from_mf(sc_card *card, const uint8_t *path, int32_t len, uint8_t *out, uint32_t *out_len)
{
  return select_with(card, 0x08, path, len, 0, out, out_len);
}

uint32_t ang_select_from_cur_dir(sc_card *card, const uint8_t *path, int32_t len, uint8_t *out,
                                 uint32_t *out_len)
{
  return select_with(card, 0x09, path, len, 0, out, out_len);
}

uint32_t ang_select_parent(sc_card *card, uint8_t *out, uint32_t *out_len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0xA4, 0x03, fcp_wanted(out) ? P2_FCP : P2_NONE);
  apdu_byte(&cmd, 0x00);
  apdu_byte(&cmd, 0x01);
  return apdu_run(card, &cmd, out, out_len);
}

static uint32_t select_walk(sc_card *card, int p2_fcp, int p2_none, uint8_t *out, uint32_t *out_len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0xA4, 0x00, fcp_wanted(out) ? p2_fcp : p2_none);
  apdu_byte(&cmd, 0x00);
  apdu_byte(&cmd, fcp_wanted(out) ? 0x00 : 0x01);
  return apdu_run(card, &cmd, out, out_len);
}

uint32_t ang_select_first(sc_card *card, uint8_t *out, uint32_t *out_len)
{
  return select_walk(card, 0x04, 0x0C, out, out_len);
}

uint32_t ang_select_next(sc_card *card, uint8_t *out, uint32_t *out_len)
{
  return select_walk(card, 0x06, 0x0E, out, out_len);
}
