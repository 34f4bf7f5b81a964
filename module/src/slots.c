#include "module/src/slots.h"

#include <stdlib.h>
#include <string.h>

#include "module/src/frame.h"
#include "module/src/inter.h"
#include "module/src/objects.h"
#include "module/src/sc_service.h"
#include "module/src/sessions.h"
#include "module/src/token_watch.h"

const uint8_t ZUVOVI_ATR[18] = {0x3B, 0x9E, 0x96, 0x00, 0x80, 0x31, 0xC0, 0x65, 0x4D,
                                0x53, 0x00, 0x00, 0x00, 0x72, 0xF7, 0x41, 0x81, 0x07};
const uint8_t ZUVOVI_MASK[18] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

static const char SOFTWARE_SLOT_DESCRIPTION[] = "pkcs11-didavo: public software-token slot";
#define MAX_READER_SLOTS 254

static slot_rec **slots_info;
static uint32_t slots_count;
static CK_SLOT_ID slot_id_counter;

bool is_atr_match(const uint8_t *atr, uint32_t len)
{
  if (atr == NULL || len != sizeof ZUVOVI_ATR)
    return false;
  for (uint32_t i = 0; i < len; ++i)
    if ((atr[i] ^ ZUVOVI_ATR[i]) & ZUVOVI_MASK[i])
      return false;
  return true;
}

static void pad_copy(CK_UTF8CHAR *field, size_t field_len, const void *text, size_t text_len)
{
  memset(field, ' ', field_len);
  memcpy(field, text, text_len < field_len ? text_len : field_len);
}

/* A text of the token description, up to its first zero byte. */
static void pad_field(CK_UTF8CHAR *field, size_t field_len, const uint8_t *text, size_t max)
{
  size_t len = 0;
  while (len < max && text[len] != 0)
    len++;
  pad_copy(field, field_len, text, len);
}


static CK_FLAGS pin_count_flags(int32_t tries, CK_FLAGS low, CK_FLAGS final, CK_FLAGS locked)
{
  CK_FLAGS flags = 0;
  if (tries < 10)
    flags |= low;
  if (tries == 1)
    flags |= final;
  if (tries <= 0)
    flags |= locked;
  return flags;
}

CK_FLAGS token_flags(uint32_t pin_info_read, uint32_t user_pin_set, int32_t user_tries, int32_t so_tries)
{
  CK_FLAGS flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
  if (pin_info_read)
    flags |= CKF_TOKEN_INITIALIZED;
  else
    user_tries = so_tries = 0;
  flags |= (CK_FLAGS)((uint32_t)user_tries & 0x0F) << 12;
  flags |= pin_count_flags(user_tries, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED);
  if (pin_info_read && !user_pin_set)
    flags |= CKF_USER_PIN_TO_BE_CHANGED;
  flags |= pin_count_flags(so_tries, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
  /* The SO count sits in bits 28..31 only: nothing spills into the upper half of the word. */
  flags |= (CK_FLAGS)((uint32_t)so_tries & 0x0F) << 28;
  return flags;
}

/* The fixed counters of a token's information: four sessions, no PIN length limit known. */
static void session_limits(CK_TOKEN_INFO *info)
{
  info->ulMaxSessionCount = 4;
  info->ulSessionCount = 0;
  info->ulMaxRwSessionCount = 4;
  info->ulRwSessionCount = 0;
  info->ulMaxPinLen = CK_UNAVAILABLE_INFORMATION;
  info->ulMinPinLen = 1;
  info->ulTotalPublicMemory = 0;
  info->ulFreePublicMemory = 0;
}

/* What is known of a token before its description is read: blank texts, no flags, no versions. */
static void blank_description(CK_TOKEN_INFO *info)
{
  memset(info->label, ' ', sizeof info->label);
  memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
  memset(info->model, ' ', sizeof info->model);
  memset(info->serialNumber, ' ', sizeof info->serialNumber);
  info->flags = 0;
  memset(&info->hardwareVersion, 0, sizeof info->hardwareVersion);
  memset(&info->firmwareVersion, 0, sizeof info->firmwareVersion);
  info->ulTotalPrivateMemory = info->ulFreePrivateMemory = 0;
  memcpy(info->utcTime, "0000000000000000", 16);
}

uint32_t read_token_info(const char *reader, CK_TOKEN_INFO *info, bool full)
{
  blank_description(info);
  sc_card card;
  memset(&card, 0, sizeof card);
  inter_token_info desc;
  memset(&desc, 0, sizeof desc);
  uint32_t connect_rc = sc_connect(reader, "T0", &card);
  uint32_t disconnect_rc = 0;
  if (connect_rc == 0) {
    inter_get_token_info(&card, &desc);
    disconnect_rc = sc_disconnect(&card);
  }
  if (connect_rc != 0 || disconnect_rc != 0) {
    if (full) {
      session_limits(info);
      info->ulMaxSessionCount = info->ulMaxRwSessionCount = info->ulMaxPinLen = info->ulMinPinLen = 0;
    }
    return CKR_GENERAL_ERROR;
  }
  pad_field(info->label, sizeof info->label, desc.label, INTER_FIELD_LEN);
  pad_field(info->manufacturerID, sizeof info->manufacturerID, desc.manufacturer, INTER_FIELD_LEN);
  pad_field(info->model, sizeof info->model, desc.model, INTER_FIELD_LEN);
  pad_field(info->serialNumber, sizeof info->serialNumber, desc.serial, INTER_FIELD_LEN);
  info->flags = token_flags(desc.pin_info_read, desc.user_pin_set, desc.user_pin_tries, desc.so_pin_tries);
  info->ulTotalPrivateMemory = (CK_ULONG)(int64_t)(int32_t)desc.total_memory;
  info->ulFreePrivateMemory = (CK_ULONG)(int64_t)(int32_t)desc.free_memory;
  info->hardwareVersion.major = 8;
  info->hardwareVersion.minor = 0;
  info->firmwareVersion.major = (CK_BYTE)(desc.firmware >> 8);
  info->firmwareVersion.minor = (CK_BYTE)desc.firmware;
  if (full)
    session_limits(info);
  return 0;
}

uint32_t token_describe(token_rec *token)
{
  if (token->described)
    return 0;
  CK_TOKEN_INFO fresh;
  if (read_token_info(token->reader, &fresh, true) != 0) {
    bool present = false;
    reader_has_card(token->reader, &present, NULL, NULL);
    return present ? CKR_DEVICE_ERROR : CKR_TOKEN_NOT_PRESENT;
  }
  /* sessions may have been counted already by a caller that went on without the description */
  fresh.ulSessionCount = token->info.ulSessionCount;
  fresh.ulRwSessionCount = token->info.ulRwSessionCount;
  token->info = fresh;
  token->described = true;
  return 0;
}

/* The states of `count` readers as they are now, in one query on the module's context; a context
 * whose service went away (pcscd ended, and may be back) is replaced once. SCARD_E_NO_SERVICE while
 * the service cannot be reached. */
static LONG query_states(SCARD_READERSTATE *states, DWORD count)
{
  LONG rv = SCARD_E_NO_SERVICE;
  for (int attempt = 0; attempt < 2; ++attempt) {
    sc_use use;
    if (!sc_service_take(&use))
      return SCARD_E_NO_SERVICE;
    for (DWORD i = 0; i < count; ++i)
      states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    rv = SCardGetStatusChange(use.context, 0, states, count);
    sc_service_give(&use, rv);
    if (!sc_service_lost(rv))
      break;
  }
  return rv;
}

uint32_t reader_has_card(const char *reader, bool *present, uint8_t *atr, uint32_t *atr_len)
{
  SCARD_READERSTATE state;
  memset(&state, 0, sizeof state);
  state.szReader = reader;
  LONG rv = query_states(&state, 1);
  *present = rv == SCARD_S_SUCCESS && (state.dwEventState & SCARD_STATE_PRESENT);
  if (atr != NULL && atr_len != NULL) {
    *atr_len = *present && state.cbAtr <= SC_MAX_ATR ? (uint32_t)state.cbAtr : 0;
    memcpy(atr, state.rgbAtr, *atr_len);
  }
  /* without the service no reader holds a card */
  return rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT || sc_service_lost(rv) ? 0 : (uint32_t)rv;
}

static void free_token(token_rec *token)
{
  if (token == NULL)
    return;
  if (token->objects != NULL) {
    obj_table_clear(token->objects);
    ht_destroy(&token->objects);
  }
  /* A replaced token record must not keep its reader connection. */
  if (token->connected)
    sc_disconnect(&token->conn);
  free(token->reader);
  free(token);
}

static slot_gate *gate_new(void)
{
  slot_gate *gate = calloc(1, sizeof *gate);
  if (gate != NULL && mt_func_list.create(&gate->mutex) != CKR_OK) {
    free(gate);
    gate = NULL;
  }
  return gate;
}

static void gate_free(slot_gate *gate)
{
  mt_func_list.destroy(gate->mutex);
  free(gate);
}

static void leave_gate(slot_gate *gate);

/* Under `global_mutex`: a thread that held or awaited the lock is done with it. */
static void gate_user_gone(slot_gate *gate)
{
  gate->users--;
  global_mutex_cnt--;
  if (gate->retired && gate->users == 0)
    gate_free(gate);
}

/* Under `global_mutex`: the slot leaves the table. A lock another thread holds or awaits is left to
 * the last of them. */
static void gate_retire(slot_gate *gate)
{
  if (gate == NULL)
    return;
  if (gate->users != 0)
    gate->retired = true;
  else
    gate_free(gate);
}

static void free_slot(slot_rec *slot)
{
  if (slot == NULL)
    return;
  free_token(slot->token);
  free(slot->reader);
  if (is_use_mutex())
    gate_retire(slot->gate);
  free(slot);
}

void free_slots(slot_rec **slots, uint32_t count)
{
  if (slots == NULL)
    return;
  for (uint32_t i = 0; i < count; ++i)
    free_slot(slots[i]);
  free(slots);
}

/* Records by their reader's whole name, for one scan: open addressing over at least twice as many
 * buckets as records, so that a scan takes time linear in the readers. */
typedef struct name_index {
  slot_rec **buckets;
  size_t mask;
} name_index;

static size_t name_hash(const char *name)
{
  size_t h = 14695981039346656037u;
  for (; *name != '\0'; ++name)
    h = (h ^ (unsigned char)*name) * 1099511628211u;
  return h;
}

static bool index_init(name_index *index, size_t records)
{
  size_t size = 8;
  while (size < 2 * records + 2)
    size *= 2;
  index->buckets = calloc(size, sizeof *index->buckets);
  index->mask = size - 1;
  return index->buckets != NULL;
}

/* A record of a reader not in the index yet (the software slot is not indexed). */
static void index_add(name_index *index, slot_rec *slot)
{
  if (slot->reader == NULL)
    return;
  size_t at = name_hash(slot->reader) & index->mask;
  while (index->buckets[at] != NULL)
    at = (at + 1) & index->mask;
  index->buckets[at] = slot;
}

static slot_rec *index_find(const name_index *index, const char *reader)
{
  for (size_t at = name_hash(reader) & index->mask; index->buckets[at] != NULL; at = (at + 1) & index->mask)
    if (strcmp(index->buckets[at]->reader, reader) == 0)
      return index->buckets[at];
  return NULL;
}

/* The record of a reader (NULL: the software slot) in a table, matched by the reader's whole name:
 * the description holds only its first 64 bytes, which several readers may share. */
static slot_rec *find_by_reader(slot_rec **slots, uint32_t count, const char *reader)
{
  for (uint32_t i = 0; i < count; ++i) {
    const char *name = slots[i] != NULL ? slots[i]->reader : NULL;
    if (slots[i] != NULL && (reader == NULL ? name == NULL : name != NULL && strcmp(name, reader) == 0))
      return slots[i];
  }
  return NULL;
}

static uint32_t new_slot(const char *reader, const char *description, CK_SLOT_ID id, slot_rec **out)
{
  slot_rec *slot = calloc(1, sizeof *slot);
  if (slot == NULL)
    return CKR_HOST_MEMORY;
  if (reader != NULL && (slot->reader = strdup(reader)) == NULL) {
    free(slot);
    return CKR_HOST_MEMORY;
  }
  pad_copy(slot->info.slotDescription, sizeof slot->info.slotDescription, description, strlen(description));
  memset(slot->info.manufacturerID, ' ', sizeof slot->info.manufacturerID);
  slot->id = id;
  slot->fresh = true;
  *out = slot;
  return 0;
}

static uint32_t new_token(const char *reader, CK_SLOT_ID id, token_rec **out)
{
  token_rec *token = calloc(1, sizeof *token);
  if (token == NULL)
    return CKR_HOST_MEMORY;
  token->reader = strdup(reader);
  token->slot_id = id;
  static uint64_t token_serials;
  token->serial = ++token_serials;
  if (token->reader == NULL || ht_init(&token->objects, TOKEN_OBJECT_BUCKETS) != 0) {
    free(token->reader);
    free(token);
    return CKR_HOST_MEMORY;
  }
  /* The token's description is read later, under the slot's own lock, by the first call that needs it:
   * the scan holds `global_mutex`, and a new token that does not answer must not hold up the others. */
  blank_description(&token->info);
  session_limits(&token->info);
  *out = token;
  return 0;
}

/* Whether this scan may free the record: nobody holds or awaits its lock (under `global_mutex`, where
 * a thread counts itself in before it takes a slot lock), or only the scan itself does. */
static bool may_replace(const slot_rec *slot, const slot_gate *held)
{
  return !is_use_mutex() || slot->gate == NULL || slot->gate == held || slot->gate->users == 0;
}

/* What a scan could not replace yet: the lock it takes next, counted as awaited. */
static void want_gate(slot_gate *gate, slot_gate **next)
{
  if (*next != NULL || gate == NULL)
    return;
  gate->users++;
  global_mutex_cnt++;
  *next = gate;
}

/* The record of one reader in the new table: the old one when nothing changed (or when another thread
 * may hold its lock: it is replaced once the scan holds that lock, `*next`), else a new one. A new
 * record that replaces an old one gets the old one's lock when the table is committed. */
static uint32_t scan_reader(const SCARD_READERSTATE *state, const name_index *old, slot_gate *held,
                            slot_gate **next, slot_rec **out)
{
  const char *reader = state->szReader;
  const uint8_t *atr = state->rgbAtr;
  uint32_t atr_len = state->cbAtr <= SC_MAX_ATR ? (uint32_t)state->cbAtr : 0;
  bool present = (state->dwEventState & SCARD_STATE_PRESENT) != 0;
  slot_rec *previous = index_find(old, reader);
  if (previous != NULL && (previous->token != NULL) == (present && is_atr_match(atr, atr_len))) {
    *out = previous;
    return 0;
  }
  if (previous != NULL && !may_replace(previous, held)) {
    want_gate(previous->gate, next);
    *out = previous;
    return 0;
  }
  CK_SLOT_ID id = previous != NULL ? previous->id : ++slot_id_counter;
  slot_rec *slot = NULL;
  uint32_t rc = new_slot(reader, reader, id, &slot);
  if (rc != 0)
    return rc;
  /* A reader's card comes and goes: callers that follow the removal rules look at the slot again
   * after an event instead of taking the token for permanent. */
  slot->info.flags = CKF_HW_SLOT | CKF_REMOVABLE_DEVICE;
  if (present && is_atr_match(atr, atr_len)) {
    rc = new_token(reader, id, &slot->token);
    if (rc != 0) {
      free_slot(slot);
      return rc;
    }
    slot->info.flags |= CKF_TOKEN_PRESENT;
  }
  /* kept without a lock when none can be made: slot_lock refuses it */
  if (is_use_mutex() && (previous == NULL || previous->gate == NULL))
    slot->gate = gate_new();
  *out = slot;
  return 0;
}

static uint32_t software_slot(slot_rec **old, uint32_t old_count, slot_rec **out)
{
  slot_rec *previous = find_by_reader(old, old_count, NULL);
  if (previous != NULL) {
    *out = previous;
    return 0;
  }
  slot_rec *slot = NULL;
  uint32_t rc = new_slot(NULL, SOFTWARE_SLOT_DESCRIPTION, SOFTWARE_SLOT_ID, &slot);
  if (rc != 0)
    return rc;
  pad_copy(slot->info.manufacturerID, sizeof slot->info.manufacturerID, "ORVEX", 5);
  slot->info.firmwareVersion.major = 1;
  slot->info.firmwareVersion.minor = 1;
  if (is_use_mutex() && (slot->gate = gate_new()) == NULL) {
    free(slot);
    return CKR_GENERAL_ERROR;
  }
  *out = slot;
  return 0;
}

/* Readers may come between the sizing call and the listing call: the list is sized again this many
 * times before the scan gives up. */
#define READER_LIST_ATTEMPTS 8

/* One listing of the readers: the multi-string in *out on success. A listing that cannot be sized
 * counts as no reader, as it always did, unless the service went away. */
static LONG list_once(SCARDCONTEXT context, char **out)
{
  DWORD size = 0;
  LONG rv = SCardListReaders(context, NULL, NULL, &size);
  if (rv != SCARD_S_SUCCESS || size == 0)
    return sc_service_lost(rv) ? rv : SCARD_E_NO_READERS_AVAILABLE;
  char *list = malloc((size_t)size + 1);
  if (list == NULL)
    return SCARD_E_NO_MEMORY;
  DWORD got = size;
  rv = SCardListReaders(context, NULL, list, &got);
  if (rv == SCARD_S_SUCCESS && got > size)
    rv = SCARD_E_INSUFFICIENT_BUFFER;
  if (rv != SCARD_S_SUCCESS) {
    free(list);
    return rv;
  }
  list[got] = '\0';
  *out = list;
  return SCARD_S_SUCCESS;
}

/* The reader multi-string, or NULL with a zero result when there is no reader to list (none, or the
 * service cannot be reached). A list that grew after it was sized is sized again; a list that cannot
 * be read gives CKR_DEVICE_ERROR, never the PC/SC code, which is no CK_RV. A context whose service
 * went away is replaced once, so that the readers show again as soon as pcscd is back. */
static uint32_t list_readers(char **out)
{
  *out = NULL;
  sc_use use;
  if (!sc_service_take(&use))
    return 0;
  LONG rv = SCARD_S_SUCCESS;
  uint32_t rc = CKR_DEVICE_ERROR;
  bool renewed = false;
  for (int attempt = 0; attempt < READER_LIST_ATTEMPTS; ++attempt) {
    rv = list_once(use.context, out);
    if (sc_service_lost(rv) && !renewed) {
      renewed = true;
      sc_service_give(&use, rv);
      if (!sc_service_take(&use))
        return 0;
      continue;
    }
    if (rv == SCARD_S_SUCCESS || rv == SCARD_E_NO_READERS_AVAILABLE || sc_service_lost(rv))
      rc = 0;
    else if (rv == SCARD_E_NO_MEMORY)
      rc = CKR_HOST_MEMORY;
    if (rv != SCARD_E_INSUFFICIENT_BUFFER)
      break;
  }
  sc_service_give(&use, rv);
  return rc;
}

/* Under `global_mutex`: the new table takes over. A new record that replaces an old one of the same
 * reader inherits its lock; every old record left out (not marked by this scan) is freed. */
static void commit_table(slot_rec **table, uint32_t count, const name_index *old, uint64_t scan)
{
  for (uint32_t i = 0; i < count; ++i) {
    if (!table[i]->fresh || table[i]->reader == NULL)
      continue;
    slot_rec *previous = index_find(old, table[i]->reader);
    if (previous != NULL && previous->gate != NULL) {
      table[i]->gate = previous->gate;
      previous->gate = NULL;
    }
  }
  for (uint32_t i = 0; i < slots_count; ++i)
    if (slots_info[i]->mark != scan)
      free_slot(slots_info[i]);
  for (uint32_t i = 0; i < count; ++i)
    table[i]->fresh = false;
  free(slots_info);
  slots_info = table;
  slots_count = count;
}

/* The readers of a multi-string (at most MAX_READER_SLOTS) with their states, read in one query; a
 * query that fails leaves every reader without a card. */
static SCARD_READERSTATE *reader_states(const char *readers, uint32_t *count)
{
  *count = 0;
  for (const char *name = readers; name != NULL && *name != '\0' && *count < MAX_READER_SLOTS;
       name += strlen(name) + 1)
    (*count)++;
  SCARD_READERSTATE *states = calloc(*count + 1, sizeof *states);
  if (states == NULL)
    return NULL;
  const char *name = readers;
  for (uint32_t i = 0; i < *count; ++i, name += strlen(name) + 1)
    states[i].szReader = name;
  if (*count != 0 && query_states(states, *count) != SCARD_S_SUCCESS)
    for (uint32_t i = 0; i < *count; ++i)
      states[i].dwEventState = states[i].cbAtr = 0;
  return states;
}

/* Rebuilds the table under `global_mutex`, in time linear in the readers. Records that other threads
 * may be using (their lock is held or awaited, and it is not `held`) stay as they are; the first such
 * record's lock comes back in `*next`, counted as awaited. A failure leaves the table as it was. */
static uint32_t rebuild_table(slot_gate *held, slot_gate **next)
{
  static uint64_t scan_serial;
  *next = NULL;
  char *readers = NULL;
  uint32_t rc = list_readers(&readers);
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  uint32_t reader_count = 0;
  SCARD_READERSTATE *states = reader_states(readers, &reader_count);
  /* the readers, the records of vanished readers still in use, the software slot */
  slot_rec **table = calloc(reader_count + slots_count + 1, sizeof *table);
  name_index old = {NULL, 0}, listed = {NULL, 0};
  if (states == NULL || table == NULL || !index_init(&old, slots_count) ||
      !index_init(&listed, reader_count + slots_count)) {
    free(old.buckets);
    free(table);
    free(states);
    free(readers);
    return CKR_HOST_MEMORY;
  }
  for (uint32_t i = 0; i < slots_count; ++i)
    index_add(&old, slots_info[i]);
  const uint64_t scan = ++scan_serial;
  uint32_t count = 0;
  for (uint32_t i = 0; rc == 0 && i < reader_count; ++i) {
    if (index_find(&listed, states[i].szReader) != NULL)
      continue; /* a name listed twice gets one slot: one record must never sit in the table twice */
    rc = scan_reader(&states[i], &old, held, next, &table[count]);
    if (rc == 0) {
      table[count]->mark = scan;
      index_add(&listed, table[count++]);
    }
  }
  for (uint32_t i = 0; rc == 0 && i < slots_count; ++i) {
    slot_rec *gone = slots_info[i];
    if (gone->reader != NULL && gone->mark != scan && index_find(&listed, gone->reader) == NULL &&
        !may_replace(gone, held)) {
      want_gate(gone->gate, next);
      gone->mark = scan;
      table[count++] = gone;
    }
  }
  if (rc == 0) {
    rc = software_slot(slots_info, slots_count, &table[count]);
    if (rc == 0)
      table[count++]->mark = scan;
  }
  if (rc == 0)
    commit_table(table, count, &old, scan);
  free(old.buckets);
  free(listed.buckets);
  free(states);
  free(readers);
  if (rc == 0)
    return 0;
  /* New records only: the old table stays whole, locks and all. */
  for (uint32_t i = 0; i < count; ++i)
    if (table[i]->fresh)
      free_slot(table[i]);
  free(table);
  if (*next != NULL)
    gate_user_gone(*next);
  *next = NULL;
  return rc;
}

/* The scan. Records whose token came or went are replaced, and those of vanished readers dropped,
 * only while the scan holds their slot's lock, one slot at a time; it never waits for the whole module
 * to fall idle, and a slot nobody needs to replace costs it no lock at all. */
uint32_t slots_init(void)
{
  slot_gate *held = NULL;
  uint32_t rc = 0;
  for (uint32_t round = 0; round <= MAX_READER_SLOTS + 1; ++round) {
    CK_RV rv = frame_lock(global_mutex);
    if (rv != CKR_OK) {
      rc = (uint32_t)rv;
      break;
    }
    slot_gate *next = NULL;
    rc = rebuild_table(held, &next);
    frame_unlock(global_mutex);
    if (held != NULL) {
      mt_func_list.unlock(held->mutex);
      leave_gate(held);
      held = NULL;
    }
    if (next == NULL)
      break;
    if (mt_func_list.lock(next->mutex) != CKR_OK) {
      leave_gate(next);
      rc = CKR_MUTEX_BAD;
      break;
    }
    held = next;
  }
  if (held != NULL) {
    /* rounds used up by a card that keeps coming and going: the next scan goes on from here */
    mt_func_list.unlock(held->mutex);
    leave_gate(held);
  }
  /* Sessions are repaired after the table is released: closing them takes slot locks, which come
   * before `global_mutex` in the module's lock order. */
  repair_sessions();
  return rc;
}

static slot_rec *find_slot_locked(CK_SLOT_ID id)
{
  for (uint32_t i = 0; i < slots_count; ++i)
    if (slots_info[i]->id == id)
      return slots_info[i];
  return NULL;
}

slot_rec *get_slot(CK_SLOT_ID id)
{
  frame_lock(global_mutex);
  slot_rec *slot = find_slot_locked(id);
  frame_unlock(global_mutex);
  return slot;
}

CK_SLOT_ID slot_id_by_reader(const char *reader)
{
  frame_lock(global_mutex);
  slot_rec *slot = find_by_reader(slots_info, slots_count, reader);
  CK_SLOT_ID id = slot != NULL ? slot->id : (CK_SLOT_ID)-1;
  frame_unlock(global_mutex);
  return id;
}

bool slot_is_current(CK_SLOT_ID id, bool token)
{
  frame_lock(global_mutex);
  slot_rec *slot = find_slot_locked(id);
  bool current = slot != NULL && (slot->token != NULL) == token;
  frame_unlock(global_mutex);
  return current;
}

/* The slot's lock, under `global_mutex`; `join` counts the caller as one more thread that awaits it. */
static uint32_t find_gate(CK_SLOT_ID id, bool join, slot_gate **gate)
{
  CK_RV rv = frame_lock(global_mutex);
  if (rv != CKR_OK)
    return (uint32_t)err2ret((int32_t)rv, 0);
  slot_rec *slot = find_slot_locked(id);
  uint32_t rc = slot == NULL ? CKR_SLOT_ID_INVALID : slot->gate == NULL ? CKR_GENERAL_ERROR : 0;
  if (rc == 0) {
    *gate = slot->gate;
    if (join) {
      slot->gate->users++;
      global_mutex_cnt++;
    }
  }
  frame_unlock(global_mutex);
  return rc;
}

static void leave_gate(slot_gate *gate)
{
  frame_lock(global_mutex);
  gate_user_gone(gate);
  frame_unlock(global_mutex);
}

uint32_t slot_lock(CK_SLOT_ID id)
{
  if (!is_use_mutex())
    return 0;
  slot_gate *gate = NULL;
  uint32_t rc = find_gate(id, true, &gate);
  if (rc != 0)
    return rc;
  CK_RV rv = mt_func_list.lock(gate->mutex);
  if (rv != CKR_OK) {
    leave_gate(gate);
    return (uint32_t)rv;
  }
  /* A scan may have dropped the slot while we waited: its lock then belongs to no slot. */
  slot_gate *now = NULL;
  if (find_gate(id, false, &now) != 0 || now != gate) {
    mt_func_list.unlock(gate->mutex);
    leave_gate(gate);
    return CKR_SLOT_ID_INVALID;
  }
  return 0;
}

uint32_t slot_unlock(CK_SLOT_ID id)
{
  if (!is_use_mutex())
    return 0;
  slot_gate *gate = NULL;
  uint32_t rc = find_gate(id, false, &gate);
  if (rc != 0)
    return rc;
  /* Released before the count goes down: until then no scan may retire the lock. */
  CK_RV rv = mt_func_list.unlock(gate->mutex);
  leave_gate(gate);
  return (uint32_t)err2ret((int32_t)rv, 0);
}

CK_RV slot_unlock_result(CK_SLOT_ID id, CK_RV rv)
{
  rv = token_settle(id, rv);
  uint32_t unlock_rc = slot_unlock(id);
  return unlock_rc != 0 ? err2ret((int32_t)unlock_rc, 0) : rv;
}

void slots_finalize(void)
{
  close_sessions();
  frame_lock(global_mutex);
  free_slots(slots_info, slots_count);
  slots_info = NULL;
  slots_count = 0;
  slot_id_counter = 0;
  frame_unlock(global_mutex);
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (pulCount == NULL)
    return CKR_ARGUMENTS_BAD;
  uint32_t rc = slots_init();
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  frame_lock(global_mutex);
  CK_ULONG found = 0;
  rv = CKR_OK;
  for (uint32_t i = 0; i < slots_count; ++i) {
    if (tokenPresent && !(slots_info[i]->info.flags & CKF_TOKEN_PRESENT))
      continue;
    if (pSlotList != NULL) {
      if (found < *pulCount)
        pSlotList[found] = slots_info[i]->id;
      else
        rv = CKR_BUFFER_TOO_SMALL;
    }
    found++;
  }
  frame_unlock(global_mutex);
  *pulCount = found;
  return rv;
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (pInfo == NULL)
    return CKR_ARGUMENTS_BAD;
  uint32_t rc = slots_init();
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  /* The slot information is fixed when the record is made: `global_mutex` keeps the record alive, and
   * no busy session of the slot keeps the caller waiting. */
  frame_lock(global_mutex);
  slot_rec *slot = find_slot_locked(slotID);
  if (slot != NULL)
    *pInfo = slot->info;
  frame_unlock(global_mutex);
  return slot != NULL ? CKR_OK : CKR_SLOT_ID_INVALID;
}

static CK_RV refresh_token_info(slot_rec *slot, CK_TOKEN_INFO *out)
{
  token_rec *token = slot->token;
  if (token == NULL)
    return CKR_TOKEN_NOT_PRESENT;
  if (token->reader == NULL)
    return err2ret((int32_t)RC_BAD_STATE, 0);
  bool present = false;
  uint8_t atr[SC_MAX_ATR];
  uint32_t atr_len = 0;
  uint32_t rc = reader_has_card(token->reader, &present, atr, &atr_len);
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  if (!present || !is_atr_match(atr, atr_len))
    return CKR_TOKEN_NOT_PRESENT;
  if (token->described)
    read_token_info(token->reader, &token->info, false);
  else
    token_describe(token); /* a token that does not answer yet shows blank and is read again next time */
  *out = token->info;
  return CKR_OK;
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
  CK_RV rv = is_cryptoki_inited();
  if (rv != CKR_OK)
    return rv;
  if (pInfo == NULL)
    return CKR_ARGUMENTS_BAD;
  if (get_slot(slotID) == NULL)
    return CKR_SLOT_ID_INVALID;
  uint32_t rc = slot_lock(slotID);
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  slot_rec *slot = get_slot(slotID);
  rv = slot != NULL ? refresh_token_info(slot, pInfo) : CKR_SLOT_ID_INVALID;
  return slot_unlock_result(slotID, rv);
}
