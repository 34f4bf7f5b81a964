/* PC/SC transport: one record per card connection, whole-response transmission with T=0 handling,
 * transactions with one recovery after a card reset, reader and ATR helpers. */
#ifndef DIDAVO_SC_H
#define DIDAVO_SC_H

#include <stdint.h>

#include <pcsclite.h>
#include <reader.h>
#include <winscard.h>

/* Secure-messaging hook: returns a new buffer (freed by the caller) and its length, or NULL. */
typedef uint8_t *(*sc_hook_fn)(void *hook_ctx, const uint8_t *in, uint32_t in_len, uint32_t *out_len);
typedef void (*sc_cache_release_fn)(void *cache);

typedef struct sc_card {
  SCARDHANDLE card;
  SCARDCONTEXT context;
  const SCARD_IO_REQUEST *pci;
  uint32_t protocol_word;
  sc_hook_fn wrap;
  sc_hook_fn unwrap;
  void *hook_ctx;
  void *cache;
  sc_cache_release_fn cache_release;
  /* the reader connected to: a card call given up there makes it silent for new connections */
  char reader[MAX_READERNAME];
  /* What the connection met since the layer above last looked (SC_SEEN_*); cleared by connect and
   * disconnect, and by whoever takes it (sc_take_seen). */
  uint32_t seen;
} sc_card;

/* The card left its reader (or was exchanged): no call on this connection reaches a card any more. */
#define SC_SEEN_GONE 0x1u
/* The card refused a command for want of a verified secret (status 69 82). */
#define SC_SEEN_DENIED 0x2u

#define SC_MAX_ATR 33

uint32_t sc_alloc(SCARDCONTEXT *context);
/* What the connection met since the last call (SC_SEEN_* bits), and forgets it. */
uint32_t sc_take_seen(sc_card *card);
uint32_t sc_free(SCARDCONTEXT *context);
uint32_t sc_cancel(SCARDCONTEXT context);
uint32_t sc_connect(const char *reader, const char *protocol, sc_card *card);
uint32_t sc_mutator(sc_card *card, sc_hook_fn wrap, sc_hook_fn unwrap);
uint32_t sc_disconnect(sc_card *card);
uint32_t sc_transmit(sc_card *card, const uint8_t *command, uint32_t command_len, uint8_t *response,
                     uint32_t *response_len);
uint32_t sc_begin(sc_card *card);
uint32_t sc_end(sc_card *card);
uint32_t sc_warmrst(sc_card *card);
uint32_t sc_coldrst(sc_card *card);
uint32_t sc_atr(sc_card *card, uint8_t *atr, uint32_t *atr_len);
uint32_t sc_get_rds_list(char **readers);
uint32_t sc_actualize_props(SCARD_READERSTATE *states, uint32_t count);
uint32_t sc_validate_by_name_and_atr(const char *reader, const uint8_t *pattern, const uint8_t *mask,
                                     uint32_t len);
uint32_t sc_get_rds_list_by_atr(char **readers, const uint8_t *pattern, const uint8_t *mask, uint32_t len);

#endif
