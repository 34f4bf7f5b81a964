#include "module/src/frame.h"

/* The crypto library's known-answer tests, run by C_Initialize in this order; the first failure stops
 * initialisation. The list fills as the library's self-tests land. */
uint32_t frame_run_selftests(void)
{
  return 0;
}
