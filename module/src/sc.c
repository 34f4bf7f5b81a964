#include "module/src/sc.h"

#include <stdlib.h>
#include <string.h>

#include "modcrypto/common.h"
#include "module/src/p11.h"
#include "module/src/sc_bound.h"

#define GET_RESPONSE_LEN 5

uint32_t sc_alloc(SCARDCONTEXT *context)
{
  return (uint32_t)SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, context);
}

uint32_t sc_free(SCARDCONTEXT *context)
{
  LONG rv = SCardReleaseContext(*context);
  *context = 0;
  return (uint32_t)rv;
}

uint32_t sc_cancel(SCARDCONTEXT context)
{
  return (uint32_t)SCardCancel(context);
}

static uint32_t protocol_word_of(const char *protocol)
{
  if (protocol != NULL && strcmp(protocol, "T0") == 0)
    return SCARD_PROTOCOL_T0;
  if (protocol != NULL && strcmp(protocol, "T1") == 0)
    return SCARD_PROTOCOL_T1;
  return SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
}

/* The protocol control information of an active protocol, or NULL for one we cannot speak. */
static const SCARD_IO_REQUEST *pci_of(DWORD active)
{
  if (active == SCARD_PROTOCOL_T0)
    return SCARD_PCI_T0;
  if (active == SCARD_PROTOCOL_T1)
    return SCARD_PCI_T1;
  return NULL;
}

/* Runs one call on the record's connection within the time limit (sc_bound.h). When it was given up
 * the connection belongs to the call's thread: the record holds none any more and the result is
 * RC_SC_SILENT, as it is for every later call on the record (which needs the card the call holds). A
 * record that never connected answers at once, as PC/SC does for a handle it does not know. */
static uint32_t on_card(sc_card *card, sc_call *call, LONG *rv)
{
  if (card->card == 0 && call->op != SC_OP_CONNECT) {
    /* a record that still names its reader lost its connection to a call given up */
    if (card->reader[0] != '\0')
      return RC_SC_SILENT;
    *rv = SCARD_E_INVALID_HANDLE;
    return RC_OK;
  }
  call->reader = card->reader;
  call->context = card->context;
  call->card = card->card;
  if (!sc_bounded(call, rv)) {
    card->card = 0;
    card->context = 0;
    card->pci = NULL;
    return RC_SC_SILENT;
  }
  card->card = call->card;
  /* pcsclite keeps telling a handle that its card went, whatever came back since, until it reconnects;
   * a handle of a pcscd that ended reaches no card again, whatever daemon runs now, and the card was
   * powered down with it (an exchange lost once, SCARD_F_COMM_ERROR, fails only the call: the next
   * call on a daemon that ended meets SCARD_E_NO_SERVICE) */
  if (*rv == SCARD_W_REMOVED_CARD || *rv == SCARD_E_NO_SMARTCARD || *rv == SCARD_E_NO_SERVICE ||
      *rv == SCARD_E_SERVICE_STOPPED || *rv == SCARD_E_INVALID_HANDLE)
    card->seen |= SC_SEEN_GONE;
  return RC_OK;
}

uint32_t sc_take_seen(sc_card *card)
{
  if (card == NULL)
    return 0;
  uint32_t seen = card->seen;
  card->seen = 0;
  return seen;
}

uint32_t sc_connect(const char *reader, const char *protocol, sc_card *card)
{
  /* a reader whose card still holds a call given up holds every new call as well */
  if (reader == NULL || sc_reader_silent(reader))
    return RC_SC_SILENT;
  card->seen = 0;
  LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, &card->context);
  if (rv != SCARD_S_SUCCESS)
    return (uint32_t)rv;
  card->wrap = NULL;
  card->unwrap = NULL;
  card->hook_ctx = NULL;
  card->cache = NULL;
  card->cache_release = NULL;
  card->protocol_word = protocol_word_of(protocol);
  strncpy(card->reader, reader, sizeof card->reader - 1);
  card->reader[sizeof card->reader - 1] = '\0';
  sc_call call = {.op = SC_OP_CONNECT, .share = SCARD_SHARE_SHARED, .protocols = card->protocol_word};
  rv = SCARD_F_UNKNOWN_ERROR;
  if (on_card(card, &call, &rv) != RC_OK)
    return RC_SC_SILENT;
  card->pci = rv == SCARD_S_SUCCESS ? pci_of(call.active) : NULL;
  if (card->pci != NULL)
    return RC_OK;
  /* A record that did not connect holds nothing: its context would otherwise be lost. */
  if (rv == SCARD_S_SUCCESS) {
    sc_call leave = {.op = SC_OP_DISCONNECT, .disposition = SCARD_LEAVE_CARD};
    LONG ignored;
    if (on_card(card, &leave, &ignored) != RC_OK)
      return RC_SC_SILENT;
  }
  SCardReleaseContext(card->context);
  card->context = 0;
  card->card = 0;
  memset(card->reader, 0, sizeof card->reader);
  return RC_SC_CONNECT;
}

uint32_t sc_mutator(sc_card *card, sc_hook_fn wrap, sc_hook_fn unwrap)
{
  if (card == NULL)
    return RC_BAD_STATE;
  card->wrap = wrap;
  card->unwrap = unwrap;
  return RC_OK;
}

uint32_t sc_disconnect(sc_card *card)
{
  if (card == NULL)
    return RC_BAD_STATE;
  sc_call call = {.op = SC_OP_DISCONNECT, .disposition = SCARD_LEAVE_CARD};
  LONG rv = SCARD_F_UNKNOWN_ERROR;
  uint32_t rc = on_card(card, &call, &rv);
  if (card->context != 0)
    SCardReleaseContext(card->context);
  free(card->hook_ctx);
  if (card->cache_release != NULL && card->cache != NULL)
    card->cache_release(card->cache);
  memset(card, 0, sizeof *card);
  return rc == RC_OK && rv == SCARD_S_SUCCESS ? RC_OK : RC_SC_DISCONNECT;
}

/* Sends bytes and stores the answer at `into` with `room` bytes of space; *received gets its length. */
static uint32_t send_raw(sc_card *card, const uint8_t *bytes, uint32_t len, uint8_t *into, uint32_t room,
                         uint32_t *received)
{
  sc_call call = {.op = SC_OP_TRANSMIT, .pci = card->pci, .send = bytes, .send_len = len, .receive = into,
                  .receive_len = room};
  LONG rv = SCARD_F_UNKNOWN_ERROR;
  if (on_card(card, &call, &rv) != RC_OK)
    return RC_SC_SILENT;
  DWORD answer_len = call.receive_len;
  if (rv == SCARD_E_INSUFFICIENT_BUFFER)
    return RC_BAD_STATE;
  if (rv != SCARD_S_SUCCESS || answer_len > room)
    return RC_SC_TRANSMIT;
  /* An answer without a status word cannot be judged: it counts as a failed transmission. */
  if (answer_len < 2)
    return RC_SC_TRANSMIT;
  *received = (uint32_t)answer_len;
  return RC_OK;
}

/* Commands may carry PINs and keys: the wrapped copy is wiped before it is freed. */
static uint32_t send_command(sc_card *card, const uint8_t *command, uint32_t len, uint8_t *response,
                             uint32_t capacity, uint32_t *received)
{
  if (card->wrap == NULL)
    return send_raw(card, command, len, response, capacity, received);
  uint32_t out_len = len;
  uint8_t *out = card->wrap(card->hook_ctx, command, len, &out_len);
  if (out == NULL)
    return RC_SC_WRAP;
  uint32_t rc = send_raw(card, out, out_len, response, capacity, received);
  secure_set(out, 0, out_len);
  free(out);
  return rc;
}

static uint32_t apply_unwrap(sc_card *card, uint8_t *response, uint32_t capacity, uint32_t *response_len)
{
  uint32_t out_len = 0;
  uint8_t *out = card->unwrap(card->hook_ctx, response, *response_len, &out_len);
  if (out == NULL)
    return RC_SC_UNWRAP;
  if (out_len > capacity) {
    secure_set(out, 0, out_len);
    free(out);
    return RC_BAD_STATE;
  }
  memcpy(response, out, out_len);
  *response_len = out_len;
  secure_set(out, 0, out_len);
  free(out);
  return RC_OK;
}

uint32_t sc_transmit(sc_card *card, const uint8_t *command, uint32_t command_len, uint8_t *response,
                     uint32_t *response_len)
{
  if (card == NULL || command == NULL || response == NULL || response_len == NULL)
    return RC_BAD_STATE;
  uint32_t capacity = *response_len;
  /* Over T=0 a case-4 command goes out as case 3: the card announces its data with 61xx instead. */
  if (card->pci == SCARD_PCI_T0 && command_len >= 6 && command_len == 6u + command[4])
    command_len--;

  uint32_t at = 0, len = 0;
  uint32_t rc = send_command(card, command, command_len, response, capacity, &len);
  if (rc != RC_OK)
    return rc;
  while (response[at + len - 2] == 0x61) {
    uint8_t get_response[GET_RESPONSE_LEN] = {0x00, 0xC0, 0x00, 0x00, response[at + len - 1]};
    uint32_t next = at + len - 2;
    if (next >= capacity)
      return RC_BAD_STATE;
    rc = send_raw(card, get_response, GET_RESPONSE_LEN, response + next, capacity - next, &len);
    if (rc != RC_OK)
      return rc;
    at = next;
  }
  *response_len = at + len;
  if (card->unwrap != NULL)
    rc = apply_unwrap(card, response, capacity, response_len);
  if (rc == RC_OK && *response_len >= 2 && response[*response_len - 2] == 0x69 && response[*response_len - 1] == 0x82)
    card->seen |= SC_SEEN_DENIED;
  return rc;
}

/* SCARD_E_TIMEOUT stands for a reconnect given up: the record then holds no connection. */
static LONG reconnect_with(sc_card *card, DWORD disposition, DWORD *active)
{
  sc_call call = {.op = SC_OP_RECONNECT, .share = SCARD_SHARE_SHARED, .protocols = card->protocol_word,
                  .disposition = disposition};
  LONG rv = SCARD_F_UNKNOWN_ERROR;
  *active = 0;
  if (on_card(card, &call, &rv) != RC_OK)
    return SCARD_E_TIMEOUT;
  *active = call.active;
  return rv;
}

/* One transaction call on the record's connection; SCARD_E_TIMEOUT when it was given up. */
static LONG transaction_call(sc_card *card, sc_op op)
{
  sc_call call = {.op = op, .disposition = SCARD_LEAVE_CARD};
  LONG rv = SCARD_F_UNKNOWN_ERROR;
  if (on_card(card, &call, &rv) != RC_OK)
    return SCARD_E_TIMEOUT;
  return rv;
}

uint32_t sc_begin(sc_card *card)
{
  if (card == NULL)
    return RC_BAD_STATE;
  LONG rv = transaction_call(card, SC_OP_BEGIN);
  if (rv == SCARD_W_RESET_CARD) {
    DWORD active;
    rv = reconnect_with(card, SCARD_LEAVE_CARD, &active);
    if (rv == SCARD_S_SUCCESS && active != card->protocol_word)
      return RC_SC_TRANSACTION;
    if (rv == SCARD_S_SUCCESS)
      rv = transaction_call(card, SC_OP_BEGIN);
  }
  if (rv == SCARD_E_TIMEOUT)
    return RC_SC_SILENT;
  return rv == SCARD_S_SUCCESS ? RC_OK : RC_SC_TRANSACTION;
}

static uint32_t reconnect(sc_card *card, DWORD disposition, uint32_t failure)
{
  DWORD active;
  LONG rv = reconnect_with(card, disposition, &active);
  if (rv == SCARD_E_TIMEOUT)
    return RC_SC_SILENT;
  if (rv != SCARD_S_SUCCESS)
    return failure;
  const SCARD_IO_REQUEST *pci = pci_of(active);
  if (pci == NULL)
    return RC_SC_CONNECT;
  card->pci = pci;
  return RC_OK;
}

uint32_t sc_end(sc_card *card)
{
  if (card == NULL)
    return RC_BAD_STATE;
  LONG rv = transaction_call(card, SC_OP_END);
  if (rv == SCARD_S_SUCCESS)
    return RC_OK;
  if (rv == SCARD_E_TIMEOUT)
    return RC_SC_SILENT;
  if (rv == SCARD_W_RESET_CARD) {
    uint32_t rc = reconnect(card, SCARD_RESET_CARD, RC_SC_WARM_RESET);
    return rc == RC_OK ? RC_SC_TRANSACTION : rc;
  }
  return RC_SC_TRANSACTION;
}

uint32_t sc_warmrst(sc_card *card)
{
  if (card == NULL)
    return RC_BAD_STATE;
  return reconnect(card, SCARD_RESET_CARD, RC_SC_WARM_RESET);
}

uint32_t sc_coldrst(sc_card *card)
{
  if (card == NULL)
    return RC_BAD_STATE;
  return reconnect(card, SCARD_UNPOWER_CARD, RC_SC_COLD_RESET);
}

uint32_t sc_atr(sc_card *card, uint8_t *atr, uint32_t *atr_len)
{
  if (card == NULL || atr == NULL || atr_len == NULL)
    return RC_BAD_STATE;
  DWORD active;
  LONG rv = reconnect_with(card, SCARD_RESET_CARD, &active);
  if (rv == SCARD_E_TIMEOUT)
    return RC_SC_SILENT;
  if (rv != SCARD_S_SUCCESS)
    return RC_SC_WARM_RESET;
  uint8_t value[SC_MAX_ATR];
  sc_call size_call = {.op = SC_OP_GET_ATTRIB, .attribute = SCARD_ATTR_ATR_STRING};
  if (on_card(card, &size_call, &rv) != RC_OK)
    return RC_SC_SILENT;
  if (rv != SCARD_S_SUCCESS || size_call.receive_len > SC_MAX_ATR)
    return RC_SC_ATR;
  sc_call value_call = {.op = SC_OP_GET_ATTRIB, .attribute = SCARD_ATTR_ATR_STRING, .receive = value,
                        .receive_len = size_call.receive_len};
  if (on_card(card, &value_call, &rv) != RC_OK)
    return RC_SC_SILENT;
  if (rv != SCARD_S_SUCCESS || value_call.receive_len > SC_MAX_ATR)
    return RC_SC_ATR;
  DWORD size = value_call.receive_len;
  card->pci = pci_of(active);
  if (card->pci == NULL)
    return RC_SC_CONNECT;
  memcpy(atr, value, size);
  *atr_len = (uint32_t)size;
  return RC_OK;
}

/* The reader multi-string of a context, in a new buffer; an empty list is a single NUL. */
static uint32_t list_readers(SCARDCONTEXT context, char **readers, DWORD *size)
{
  *readers = NULL;
  DWORD len = 0;
  LONG rv = SCardListReaders(context, NULL, NULL, &len);
  if (rv == SCARD_E_NO_READERS_AVAILABLE || (rv == SCARD_S_SUCCESS && len == 0)) {
    *readers = calloc(2, 1);
    *size = 1;
    return *readers != NULL ? RC_OK : RC_NO_MEMORY;
  }
  if (rv != SCARD_S_SUCCESS)
    return RC_SC_READERS;
  char *buffer = calloc(len + 1, 1);
  if (buffer == NULL)
    return RC_SC_READERS;
  rv = SCardListReaders(context, NULL, buffer, &len);
  if (rv == SCARD_E_NO_READERS_AVAILABLE) {
    buffer[0] = '\0';
    len = 1;
  } else if (rv != SCARD_S_SUCCESS) {
    free(buffer);
    return RC_SC_READERS;
  }
  *readers = buffer;
  *size = len;
  return RC_OK;
}

uint32_t sc_get_rds_list(char **readers)
{
  if (readers == NULL)
    return RC_BAD_STATE;
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, &context) != SCARD_S_SUCCESS)
    return RC_SC_READERS;
  char *list = NULL;
  DWORD size = 0;
  uint32_t rc = list_readers(context, &list, &size);
  if (rc == RC_OK) {
    *readers = malloc(size);
    if (*readers == NULL)
      rc = RC_NO_MEMORY;
    else
      memcpy(*readers, list, size);
  }
  free(list);
  SCardReleaseContext(context);
  return rc;
}

uint32_t sc_actualize_props(SCARD_READERSTATE *states, uint32_t count)
{
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, &context) != SCARD_S_SUCCESS)
    return RC_SC_READERS;
  LONG rv = SCardGetStatusChange(context, INFINITE, states, count);
  SCardReleaseContext(context);
  return rv == SCARD_S_SUCCESS ? RC_OK : RC_SC_READERS;
}

/* Compares from the last byte to the first: the ATR must have the length of the pattern. */
static int atr_matches(const SCARD_READERSTATE *state, const uint8_t *pattern, const uint8_t *mask, uint32_t len)
{
  if (!(state->dwEventState & SCARD_STATE_PRESENT) || state->cbAtr != len)
    return 0;
  for (uint32_t i = len; i-- > 0;)
    if ((state->rgbAtr[i] ^ pattern[i]) & mask[i])
      return 0;
  return 1;
}

uint32_t sc_validate_by_name_and_atr(const char *reader, const uint8_t *pattern, const uint8_t *mask,
                                     uint32_t len)
{
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, &context) != SCARD_S_SUCCESS)
    return RC_SC_READERS;
  SCARD_READERSTATE state;
  memset(&state, 0, sizeof state);
  state.szReader = reader;
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  LONG rv = SCardGetStatusChange(context, INFINITE, &state, 1);
  SCardReleaseContext(context);
  if (rv != SCARD_S_SUCCESS || !atr_matches(&state, pattern, mask, len))
    return RC_SC_READERS;
  return RC_OK;
}

uint32_t sc_get_rds_list_by_atr(char **readers, const uint8_t *pattern, const uint8_t *mask, uint32_t len)
{
  if (readers == NULL)
    return RC_BAD_STATE;
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, &context) != SCARD_S_SUCCESS)
    return RC_SC_READERS;
  char *list = NULL;
  DWORD size = 0;
  SCARD_READERSTATE *states = NULL;
  char *result = NULL;
  uint32_t rc = list_readers(context, &list, &size);
  if (rc != RC_OK)
    goto cleanup;
  uint32_t count = 0;
  for (const char *name = list; *name != '\0'; name += strlen(name) + 1)
    count++;
  states = calloc(count != 0 ? count : 1, sizeof *states);
  result = calloc(size + 1, 1);
  if (states == NULL || result == NULL) {
    rc = RC_NO_MEMORY;
    goto cleanup;
  }
  uint32_t i = 0;
  for (const char *name = list; *name != '\0'; name += strlen(name) + 1, ++i) {
    states[i].szReader = name;
    states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  if (count != 0 && SCardGetStatusChange(context, INFINITE, states, count) != SCARD_S_SUCCESS) {
    rc = RC_SC_READERS;
    goto cleanup;
  }
  /* The last matching reader of the list comes first. */
  size_t used = 0;
  for (uint32_t k = count; k-- > 0;) {
    if (!atr_matches(&states[k], pattern, mask, len))
      continue;
    states[k].dwCurrentState |= SCARD_STATE_ATRMATCH;
    states[k].dwEventState |= SCARD_STATE_ATRMATCH;
    size_t name_len = strlen(states[k].szReader) + 1;
    memcpy(result + used, states[k].szReader, name_len);
    used += name_len;
  }
  result[used] = '\0';
  *readers = result;
  result = NULL;
cleanup:
  free(result);
  free(states);
  free(list);
  SCardReleaseContext(context);
  return rc;
}
