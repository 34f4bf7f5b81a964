/* The slot event wait and its end at module finalisation. */
#ifndef DIDAVO_SLOTWAIT_H
#define DIDAVO_SLOTWAIT_H

/* Cancels every running C_WaitForSlotEvent and returns once all of them have left the module.
 * C_Finalize calls it after clearing `is_scard_ready` and before it frees anything they use. */
void slot_wait_shutdown(void);

#endif
