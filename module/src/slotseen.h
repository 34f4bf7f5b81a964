/* What the slot event wait last told its callers about each reader, so that a card that came or went
 * between two waits is still reported by the next one. */
#ifndef DIDAVO_SLOTSEEN_H
#define DIDAVO_SLOTSEEN_H

#include <stdbool.h>
#include <stdint.h>

#include <winscard.h>

/* Compares the readers' states just read (every reader the service lists, with its ATR) with what
 * was last reported. The first reader whose card came or went since then is the event: its state
 * becomes the one reported, *reader points at its entry's name and *known tells whether the reader
 * was already listed when the wait before looked (false: a reader that appeared since). A reader
 * listed no more is forgotten. The first comparison after initialisation only takes the states in. */
bool slot_seen_take_event(const SCARD_READERSTATE *states, uint32_t count, const char **reader, bool *known);

/* Whether a reader just read is unsettled: still powering a card up, holding a mute card, or out of
 * order; what it holds shows once it settles, which changes no state flag. */
bool slot_seen_unsettled(const SCARD_READERSTATE *state);

/* Forgets every reader (module finalisation, once no wait runs). */
void slot_seen_clear(void);

#endif
