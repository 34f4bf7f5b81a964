/* Common vocabulary of the module: the PKCS#11 v2.40 types and the internal result codes. */
#ifndef DIDAVO_P11_H
#define DIDAVO_P11_H

#include <stdint.h>

#include <p11-kit/pkcs11.h>

/* Internal result codes: 0 is success, values up to 0x5FFF are CK_RV already, 0x6000..0x6FFF and
 * 0x9000..0x9FFF are ISO 7816 status words from the token. */
#define RC_OK 0u
#define RC_BAD_STATE 0x90000001u /* invalid argument or state, or a response that does not fit */
#define RC_NO_MEMORY 0x90000002u

#define RC_SC_TRANSMIT 0x91000001u      /* SCardTransmit failed, or the answer had no status word */
#define RC_SC_WRAP 0x91000002u
#define RC_SC_UNWRAP 0x91000003u
#define RC_SC_CONNECT 0x91000004u
#define RC_SC_DISCONNECT 0x91000005u
#define RC_SC_READERS 0x91000006u
#define RC_SC_ATR 0x91000007u
#define RC_SC_WARM_RESET 0x91000008u
#define RC_SC_COLD_RESET 0x91000009u
#define RC_SC_TRANSACTION 0x9100000Au
#define RC_SC_SILENT 0x9100000Bu /* the card did not answer within the time limit, or its reader is still silent */
/* A transport failure: the command did not reach the card, or its answer did not come back. */
#define RC_IS_TRANSPORT(rc) (((uint32_t)(rc) >> 24) == 0x91u)

#define RC_APP_NO_CARD 0x92000001u
#define RC_APP_BAD_ARG 0x92000002u
#define RC_APP_RANGE 0x92000003u
#define RC_APP_TAKEN 0x92000004u
#define RC_APP_NO_KEY_INFO 0x92000006u
#define RC_APP_CONTENT 0x92000007u
#define RC_APP_SELFTEST 0x92000009u
#define RC_APP_TAG_ABSENT 0x920000a0u
#define RC_APP_TAG_TWICE 0x920000a1u
#define RC_APP_TAG_OVERRUN 0x920000a2u

#endif
