#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "module/src/slots.h"
#include "module/src/slotseen.h"

/* What a reader holds, as far as slot events go. A reader that is still powering a card up, holds a
 * mute card or is out of order is unsettled: what it holds shows once it settles. */
typedef enum reader_kind { READER_EMPTY, READER_TOKEN, READER_OTHER_CARD, READER_UNSETTLED } reader_kind;

/* Presence, the reader's health and the count of insertions and removals in the upper half. PC/SC also
 * reports a change when the last application connected to a card leaves it, or when one takes it for
 * itself; no card moved then. */
#define CARD_STATES                                                                                           \
  (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_EMPTY | SCARD_STATE_PRESENT | SCARD_STATE_MUTE | \
   0xFFFF0000u)

typedef struct seen_reader {
  char *name;
  DWORD state;
  reader_kind kind;
  bool present; /* still listed in the comparison under way */
  struct seen_reader *next;
} seen_reader;

static pthread_mutex_t seen_mutex = PTHREAD_MUTEX_INITIALIZER;
static seen_reader *seen;
static bool seen_taken; /* the first comparison since initialisation took the states in */

static reader_kind kind_of(const SCARD_READERSTATE *state)
{
  DWORD s = state->dwEventState;
  if (s & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_MUTE))
    return READER_UNSETTLED;
  if (s & SCARD_STATE_EMPTY)
    return READER_EMPTY;
  if (!(s & SCARD_STATE_PRESENT) || state->cbAtr == 0)
    return READER_UNSETTLED;
  return is_atr_match(state->rgbAtr, (uint32_t)state->cbAtr) ? READER_TOKEN : READER_OTHER_CARD;
}

bool slot_seen_unsettled(const SCARD_READERSTATE *state)
{
  return kind_of(state) == READER_UNSETTLED;
}

static DWORD card_count(DWORD state)
{
  return state >> 16 & 0xFFFF;
}

/* Whether the reader's card moved since `was`. A card of another kind taken out, or swapped for one of
 * another kind, is not a token event; with more insertions and removals than that, a token may have
 * come and gone meanwhile, and that is one. */
static bool card_moved(const seen_reader *was, DWORD state, reader_kind kind)
{
  if (((was->state ^ state) & CARD_STATES) == 0 && was->kind == kind)
    return false;
  if (was->kind != READER_OTHER_CARD)
    return true;
  DWORD moves = (card_count(state) - card_count(was->state)) & 0xFFFF;
  if (kind == READER_EMPTY)
    return moves > 1;
  if (kind == READER_OTHER_CARD)
    return moves > 2;
  return true;
}

static seen_reader *find_seen(const char *name)
{
  for (seen_reader *r = seen; r != NULL; r = r->next)
    if (strcmp(r->name, name) == 0)
      return r;
  return NULL;
}

static void forget_unlisted(void)
{
  for (seen_reader **at = &seen; *at != NULL;) {
    seen_reader *r = *at;
    if (r->present) {
      at = &r->next;
      continue;
    }
    *at = r->next;
    free(r->name);
    free(r);
  }
}

/* Takes a newly listed reader in; false when there is no memory for it (it counts as new next time). */
static bool add_seen(const char *name, DWORD state, reader_kind kind)
{
  seen_reader *r = calloc(1, sizeof *r);
  char *copy = strdup(name);
  if (r == NULL || copy == NULL) {
    free(r);
    free(copy);
    return false;
  }
  r->name = copy;
  r->state = state;
  r->kind = kind;
  r->present = true;
  r->next = seen;
  seen = r;
  return true;
}

/* Compares one reader; true when it is the event. Called with `seen_mutex` held. */
static bool compare_reader(const SCARD_READERSTATE *st, bool baseline, bool *known)
{
  DWORD state = st->dwEventState & ~(DWORD)(SCARD_STATE_CHANGED | SCARD_STATE_IGNORE);
  reader_kind kind = kind_of(st);
  seen_reader *r = find_seen(st->szReader);
  if (r == NULL) {
    /* A reader that appeared is an event unless it holds a card of another kind. */
    bool added = add_seen(st->szReader, state, kind);
    *known = false;
    return added && !baseline && kind != READER_OTHER_CARD;
  }
  r->present = true;
  bool moved = card_moved(r, state, kind);
  /* A change that is no event is taken in too, so that it does not count again. */
  r->state = state;
  r->kind = kind;
  *known = true;
  return moved && !baseline;
}

bool slot_seen_take_event(const SCARD_READERSTATE *states, uint32_t count, const char **reader, bool *known)
{
  pthread_mutex_lock(&seen_mutex);
  bool baseline = !seen_taken;
  seen_taken = true;
  for (seen_reader *r = seen; r != NULL; r = r->next)
    r->present = false;
  for (uint32_t i = 0; i < count; ++i) {
    seen_reader *r = find_seen(states[i].szReader);
    if (r != NULL)
      r->present = true;
  }
  forget_unlisted();
  bool event = false;
  /* Readers after the event are compared by the next wait, which reports their changes then. */
  for (uint32_t i = 0; i < count && !event; ++i) {
    event = compare_reader(&states[i], baseline, known);
    if (event)
      *reader = states[i].szReader;
  }
  pthread_mutex_unlock(&seen_mutex);
  return event;
}

void slot_seen_clear(void)
{
  pthread_mutex_lock(&seen_mutex);
  for (seen_reader *r = seen; r != NULL; r = r->next)
    r->present = false;
  forget_unlisted();
  seen_taken = false;
  pthread_mutex_unlock(&seen_mutex);
}
