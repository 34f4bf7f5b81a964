#include "module/src/ang.h"
#include "module/src/ang_apdu.h"
#include "module/src/p11.h"

static uint32_t environment_command(sc_card *card, int p1, int se)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0x22, p1, se);
  apdu_byte(&cmd, 0x00);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_mse_set(sc_card *card, int p1, int p2, const uint8_t *data, int32_t len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0x22, p1 | 0x01, p2);
  apdu_byte(&cmd, len);
  apdu_bytes(&cmd, data, (uint32_t)len & 0xFF);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_mse_store(sc_card *card, int se)
{
  return environment_command(card, 0xF2, se);
}

uint32_t ang_mse_restore(sc_card *card, int se)
{
  return environment_command(card, 0xF3, se);
}

uint32_t ang_mse_erase(sc_card *card, int se)
{
  return environment_command(card, 0xF4, se);
}

uint32_t ang_create_and_gen_keypair(sc_card *card, int fid, int alg2012, int usage, int param_code,
                                    const uint8_t *block)
{
  int p1 = 0x40 | ((alg2012 & 1) ? 0x80 : 0x00) | usage | param_code;
  apdu cmd;
  apdu_header(&cmd, 0x80, 0x76, p1, fid & 0xFF);
  apdu_byte(&cmd, block != NULL ? 0x0A : 0x04);
  apdu_byte(&cmd, fid >> 8);
  apdu_byte(&cmd, fid);
  apdu_byte(&cmd, 0x05);
  apdu_byte(&cmd, 0x00);
  if (block != NULL)
    apdu_bytes(&cmd, block, 6);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_gen_keypair(sc_card *card, int p2, int p1, const uint8_t *data, int32_t len, uint8_t *out,
                         uint32_t *out_len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0x46, p1, p2);
  if (data == NULL || len == 0) {
    apdu_byte(&cmd, 0x00);
  } else {
    apdu_byte(&cmd, len);
    apdu_bytes(&cmd, data, (uint32_t)len & 0xFF);
  }
  apdu_byte(&cmd, 0x01);
  return apdu_run(card, &cmd, out, out_len);
}

uint32_t ang_pso_digest(sc_card *card, int more, const uint8_t *data, int32_t len, uint8_t *out,
                        uint32_t *out_len)
{
  if (len > 255 || len < 0)
    return RC_APP_BAD_ARG;
  apdu cmd;
  apdu_header(&cmd, more ? 0x10 : 0x00, 0x2A, 0x90, 0x80);
  apdu_byte(&cmd, len);
  apdu_bytes(&cmd, data, (uint32_t)len);
  if (!more)
    apdu_byte(&cmd, 0x01);
  return apdu_run(card, &cmd, more ? NULL : out, out_len);
}

uint32_t ang_pso_sign(sc_card *card, const uint8_t *hash, int32_t len, uint8_t *out, uint32_t *out_len)
{
  if (len != 32 && len != 64)
    return RC_APP_BAD_ARG;
  apdu cmd;
  apdu_header(&cmd, 0x00, 0x2A, 0x9E, 0x9A);
  apdu_byte(&cmd, len);
  apdu_bytes(&cmd, hash, (uint32_t)len);
  apdu_byte(&cmd, 0x01);
  return apdu_run(card, &cmd, out, out_len);
}

uint32_t ang_pso_sign_data(sc_card *card, uint8_t *out, uint32_t *out_len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0x2A, 0x9E, 0x9A);
  apdu_byte(&cmd, 0x00);
  apdu_byte(&cmd, 0x01);
  return apdu_run(card, &cmd, out, out_len);
}

/* The signature as a 9E item: one length byte below 128, else 81 and the length. */
static void signature_item(apdu *cmd, const uint8_t *sig, int32_t sig_len)
{
  apdu_byte(cmd, 0x9E);
  if (sig_len >= 128)
    apdu_byte(cmd, 0x81);
  apdu_byte(cmd, sig_len);
  apdu_bytes(cmd, sig, (uint32_t)sig_len);
}

static int signature_item_len(int32_t sig_len)
{
  return sig_len + 2 + (sig_len >= 128 ? 1 : 0);
}

uint32_t ang_pso_verify(sc_card *card, const uint8_t *hash, int32_t hash_len, const uint8_t *sig,
                        int32_t sig_len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0x2A, 0x00, 0xA8);
  apdu_byte(&cmd, hash_len + 2 + signature_item_len(sig_len));
  apdu_byte(&cmd, 0x9A);
  apdu_byte(&cmd, hash_len);
  apdu_bytes(&cmd, hash, (uint32_t)hash_len);
  signature_item(&cmd, sig, sig_len);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_pso_verify_data(sc_card *card, const uint8_t *sig, int32_t sig_len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0x2A, 0x00, 0xA8);
  apdu_byte(&cmd, signature_item_len(sig_len));
  signature_item(&cmd, sig, sig_len);
  apdu_byte(&cmd, 0x00);
  return apdu_run(card, &cmd, NULL, NULL);
}

uint32_t ang_gen_dh_key(sc_card *card, int key_ref, const uint8_t *data, int32_t len, uint8_t *out,
                        uint32_t *out_len)
{
  apdu cmd;
  apdu_header(&cmd, 0x80, 0x50, 0x01, key_ref);
  apdu_byte(&cmd, len);
  apdu_bytes(&cmd, data, (uint32_t)len & 0xFF);
  apdu_byte(&cmd, 0x01);
  return apdu_run(card, &cmd, out, out_len);
}

uint32_t ang_get_challenge(sc_card *card, uint8_t *out, uint32_t *len)
{
  apdu cmd;
  apdu_header(&cmd, 0x00, 0x84, 0x00, 0x00);
  apdu_byte(&cmd, len != NULL ? (int)(*len & 0xFF) : 0);
  uint32_t ignored = 0;
  return apdu_run(card, &cmd, out, len != NULL ? len : &ignored);
}
