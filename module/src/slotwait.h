/* The slot event wait and its end at module finalisation. */
#ifndef DIDAVO_SLOTWAIT_H
#define DIDAVO_SLOTWAIT_H

/* Takes in the readers' states as they are at initialisation: a card that comes or goes from then on
 * is reported by the first slot-event wait, even one that begins after it. */
void slot_wait_start(void);

/* Cancels every running C_WaitForSlotEvent and returns once all of them have left the module; what
 * the waits reported is forgotten (the first wait after the next initialisation starts afresh).
 * C_Finalize calls it after clearing `is_scard_ready` and before it frees anything they use. */
void slot_wait_shutdown(void);

#endif
