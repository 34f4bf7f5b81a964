#include "module/src/ang_apdu.h"

#include <string.h>

#include "modcrypto/common.h"

void apdu_header(apdu *cmd, int cla, int ins, int p1, int p2)
{
  memset(cmd, 0, sizeof *cmd);
  cmd->bytes[0] = (uint8_t)cla;
  cmd->bytes[1] = (uint8_t)ins;
  cmd->bytes[2] = (uint8_t)p1;
  cmd->bytes[3] = (uint8_t)p2;
  cmd->len = 4;
}

void apdu_byte(apdu *cmd, int value)
{
  if (cmd->len < APDU_MAX)
    cmd->bytes[cmd->len++] = (uint8_t)value;
}

void apdu_bytes(apdu *cmd, const uint8_t *bytes, uint32_t len)
{
  if (len > APDU_MAX - cmd->len)
    len = APDU_MAX - cmd->len;
  if (len != 0)
    memcpy(cmd->bytes + cmd->len, bytes, len);
  cmd->len += len;
}

uint32_t apdu_exchange(sc_card *card, const apdu *cmd, apdu_answer *answer)
{
  answer->len = sizeof answer->bytes;
  answer->sw = 0;
  uint32_t rc = sc_transmit(card, cmd->bytes, cmd->len, answer->bytes, &answer->len);
  if (rc != 0)
    return rc;
  answer->sw = (uint16_t)(answer->bytes[answer->len - 2] << 8 | answer->bytes[answer->len - 1]);
  return 0;
}

int apdu_is_success(uint16_t sw)
{
  return sw == 0x9000 || sw == 0x6200;
}

uint32_t apdu_data_len(const apdu_answer *answer)
{
  return answer->len - 2;
}

uint32_t apdu_run(sc_card *card, const apdu *cmd, uint8_t *out, uint32_t *out_len)
{
  apdu_answer answer;
  uint32_t rc = apdu_exchange(card, cmd, &answer);
  if (rc == 0 && !apdu_is_success(answer.sw))
    rc = answer.sw;
  if (rc == 0 && out != NULL && out_len != NULL && answer.len > 2) {
    memcpy(out, answer.bytes, apdu_data_len(&answer));
    *out_len = apdu_data_len(&answer);
  }
  secure_set(&answer, 0, sizeof answer);
  return rc;
}

uint32_t apdu_run_secret(sc_card *card, apdu *cmd)
{
  uint32_t rc = apdu_run(card, cmd, NULL, NULL);
  secure_set(cmd, 0, sizeof *cmd);
  return rc;
}
