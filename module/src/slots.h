/* The slot table: one slot per PC/SC reader plus the software slot 0, token records for readers
 * that hold a token, and the per-slot locks.
 *
 * Lock order, everywhere in the module: a slot lock first, then `asn01_mutex`, then `session_mutex`,
 * then `global_mutex` last. `global_mutex` is held only for table lookups, the slot-lock counter and
 * the scan's rebuild (which takes no other lock); nobody takes a slot lock while holding
 * `session_mutex` or `global_mutex`, and nobody holds one slot lock while taking another.
 *
 * A slot's lock belongs to its id, not to one record: a scan that replaces a reader's record (token
 * inserted or removed) does so holding that lock and hands it to the new record. A record is freed only
 * under `global_mutex` after it left the table, so its fixed parts (id, reader, information, token and
 * the token's serial) may be read under `global_mutex` alone; everything else needs the slot lock. */
#ifndef DIDAVO_SLOTS_H
#define DIDAVO_SLOTS_H

#include <stdbool.h>
#include <stdint.h>

#include "module/src/ht.h"
#include "module/src/p11.h"
#include "module/src/sc.h"

#define SOFTWARE_SLOT_ID 0
#define TOKEN_OBJECT_BUCKETS 20
#define LOGIN_PUBLIC 0u
#define LOGIN_USER 1u
#define LOGIN_SO 2u

/* What this process last gave a handle for at one key slot or data file: the key's public point, or a
 * digest of the file's contents. Another object found there later gets handles of the next generation,
 * so that no handle made for the old object ever reaches it. */
typedef struct token_seen {
  uint32_t generation;
  uint32_t len; /* 0: nothing seen yet */
  uint8_t identity[128];
} token_seen;

#define TOKEN_SEEN_KEYS 111
#define TOKEN_SEEN_FILES 256

typedef struct token_rec {
  sc_card conn;            /* open from the token's first session to its last */
  bool connected;
  CK_TOKEN_INFO info;
  char *reader;
  CK_SLOT_ID slot_id;
  ht_table *objects;       /* token objects loaded into the module, shared by its sessions */
  uint32_t login;          /* LOGIN_PUBLIC, LOGIN_USER or LOGIN_SO */
  uint32_t last_mode;      /* last loaded enumeration mode */
  uint32_t lost_mode;      /* what was loaded when the login went elsewhere: read again at the next login */
  token_seen seen_keys[TOKEN_SEEN_KEYS];
  token_seen seen_files[TOKEN_SEEN_FILES];
  uint64_t serial;         /* unique per token record: sessions know which record counted them */
  bool described;          /* the description (label, flags, versions) was read from the token */
} token_rec;

/* A slot lock (fair and recursive, as every lock of the module) with the count of threads that hold or
 * await it (under `global_mutex`). A lock whose slot left the table is retired: the last of those
 * threads destroys it, never a scan. */
typedef struct slot_gate {
  void *mutex;
  uint64_t users;
  bool retired;
} slot_gate;

typedef struct slot_rec {
  CK_SLOT_INFO info;
  token_rec *token;
  slot_gate *gate; /* NULL without locking, or when no lock could be made */
  CK_SLOT_ID id;
  char *reader; /* the reader's whole name, the slot's key across scans; NULL for the software slot */
  uint64_t mark; /* the last scan that put the record in its table (under `global_mutex`) */
  bool fresh;    /* made by the scan under way, not yet in the table */
} slot_rec;

extern const uint8_t ZUVOVI_ATR[18];
extern const uint8_t ZUVOVI_MASK[18];

bool is_atr_match(const uint8_t *atr, uint32_t len);
uint32_t slots_init(void);
/* Reads the token's description over a connection of its own; CKR_GENERAL_ERROR when it cannot (the
 * texts are then blank, and with `full` the counters 0 too). */
uint32_t read_token_info(const char *reader, CK_TOKEN_INFO *info, bool full);
/* Reads a new token's description once, keeping its session counts; slot lock held. CKR_DEVICE_ERROR
 * while the token does not answer, CKR_TOKEN_NOT_PRESENT while its reader is empty (the next call tries
 * again). */
uint32_t token_describe(token_rec *token);
/* The token flags word for the given description (bits 12..15: user tries left). */
CK_FLAGS token_flags(uint32_t pin_info_read, uint32_t user_pin_set, int32_t user_tries, int32_t so_tries);
/* Looks up a slot record under `global_mutex`. Use the record only while holding its slot lock (or its
 * fixed parts under `global_mutex`). */
slot_rec *get_slot(CK_SLOT_ID id);
/* The id of the reader's slot (by its whole name), or -1. */
CK_SLOT_ID slot_id_by_reader(const char *reader);
/* Whether the slot is in the table and says what its reader holds (a token or none): no scan needed. */
bool slot_is_current(CK_SLOT_ID id, bool token);
uint32_t slot_lock(CK_SLOT_ID id);
uint32_t slot_unlock(CK_SLOT_ID id);
/* Settles what the call's token connection met (token_watch.h), releases the slot lock and folds its
 * failure into the call's result (release failure first). */
CK_RV slot_unlock_result(CK_SLOT_ID id, CK_RV rv);
void free_slots(slot_rec **slots, uint32_t count);
/* Reader-state query on the module context: true when a card is present, with its ATR. */
uint32_t reader_has_card(const char *reader, bool *present, uint8_t *atr, uint32_t *atr_len);

#endif
