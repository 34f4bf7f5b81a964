/* Building and sending one command APDU: shared by the command functions only. */
#ifndef DIDAVO_ANG_APDU_H
#define DIDAVO_ANG_APDU_H

#include <stddef.h>
#include <stdint.h>

#include "module/src/sc.h"

#define APDU_MAX 261

typedef struct apdu {
  uint8_t bytes[APDU_MAX];
  uint32_t len;
} apdu;

/* Starts a command with its four header bytes. */
void apdu_header(apdu *cmd, int cla, int ins, int p1, int p2);
void apdu_byte(apdu *cmd, int value);
void apdu_bytes(apdu *cmd, const uint8_t *bytes, uint32_t len);

typedef struct apdu_answer {
  uint8_t bytes[258];
  uint32_t len;
  uint16_t sw;
} apdu_answer;

/* Sends the command; on 0 the answer holds the whole response and its status word. */
uint32_t apdu_exchange(sc_card *card, const apdu *cmd, apdu_answer *answer);

/* The common result rule: 90 00 and 62 00 succeed and copy any data to out (when given), every other
 * status word is the result. The local copy of the answer is wiped: it may hold a shared secret. */
uint32_t apdu_run(sc_card *card, const apdu *cmd, uint8_t *out, uint32_t *out_len);
/* apdu_run for a command that carries a secret (a PIN): the command is wiped after it is sent. */
uint32_t apdu_run_secret(sc_card *card, apdu *cmd);

uint32_t apdu_data_len(const apdu_answer *answer);
int apdu_is_success(uint16_t sw);

#endif
