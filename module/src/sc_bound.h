/* Card calls waited for at most a time limit. pcsclite cannot interrupt a call in progress (SCardCancel
 * ends only a status wait; SCardDisconnect and SCardReleaseContext from another thread wait for the call),
 * and a card that stopped answering holds the call until it is pulled, and with it the slot lock and
 * the process that asked. Each call that reaches the card therefore runs on a thread of its own. Past
 * the limit it is given up: that thread keeps the connection's context and card handle and releases
 * them when the call returns at last (ending a transaction held with them), and until then the reader
 * counts as silent, so that a new connection to it is refused at once instead of leaving one more call
 * behind. */
#ifndef DIDAVO_SC_BOUND_H
#define DIDAVO_SC_BOUND_H

#include <stdint.h>

#include <winscard.h>

/* How long a card may take to answer one call. */
#define SC_TIME_LIMIT_MS 60000u

typedef enum sc_op {
  SC_OP_CONNECT,
  SC_OP_RECONNECT,
  SC_OP_DISCONNECT,
  SC_OP_TRANSMIT,
  SC_OP_BEGIN,
  SC_OP_END,
  SC_OP_GET_ATTRIB
} sc_op;

/* One call and what it works on. The call gets copies of the bytes it sends and of its receive buffer;
 * what it gives back is copied out only when it ended in time. */
typedef struct sc_call {
  sc_op op;
  const char *reader;    /* the reader the call reaches (connect: the one to connect to) */
  SCARDCONTEXT context;  /* the connection's context */
  SCARDHANDLE card;      /* in, and out for connect and disconnect */
  DWORD share;           /* connect, reconnect */
  DWORD protocols;       /* connect, reconnect */
  DWORD disposition;     /* reconnect, end, disconnect */
  DWORD active;          /* out: the active protocol after connect or reconnect */
  const SCARD_IO_REQUEST *pci; /* transmit */
  const uint8_t *send;   /* transmit */
  DWORD send_len;
  DWORD attribute;       /* get attribute */
  uint8_t *receive;      /* transmit, get attribute (NULL: size only) */
  DWORD receive_len;     /* in: room / out: length */
} sc_call;

/* Runs the call within the time limit: 1 with its PC/SC result in *result, 0 when it was given up (the
 * context and the card handle are the call's thread's from then on and must not be used again). */
int sc_bounded(sc_call *call, LONG *result);

/* Whether a given-up call on the reader has not returned yet. */
int sc_reader_silent(const char *reader);

/* The time limit for the tests (0 restores SC_TIME_LIMIT_MS); not exported. */
void sc_set_time_limit(uint32_t milliseconds);

#endif
