/* What a thread blocked in C_WaitForSlotEvent costs while nothing happens, as a browser keeps one for
 * every module it loads: the waiting thread's wake-ups (voluntary context switches), the process's CPU
 * time and, with PCSCD_PID, the daemon's, over SECONDS after the wait settled. Any PKCS#11 module can
 * be measured the same way.
 *
 * usage: idle_wait_client MODULE SECONDS [MAX-WAKEUPS]
 * With MAX-WAKEUPS the run fails when the waiting thread woke more often than that. */
#define _GNU_SOURCE 1
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "module/src/p11.h"
#include "module/tests/client_support.h"

static CK_FUNCTION_LIST_PTR p11;
static atomic_long waiter_tid;
static atomic_long returns;

static void *waiter(void *unused)
{
  (void)unused;
  atomic_store(&waiter_tid, (long)syscall(SYS_gettid));
  for (;;) {
    CK_SLOT_ID slot = 0;
    CK_RV rv = p11->C_WaitForSlotEvent(0, &slot, NULL);
    if (rv == CKR_CRYPTOKI_NOT_INITIALIZED)
      return NULL;
    atomic_fetch_add(&returns, 1);
  }
}

/* A line "NAME: value" of a /proc status file, or -1. */
static long status_value(const char *path, const char *name)
{
  FILE *f = fopen(path, "r");
  char line[256];
  long value = -1;
  size_t len = strlen(name);
  while (f != NULL && fgets(line, sizeof line, f) != NULL)
    if (strncmp(line, name, len) == 0 && line[len] == ':')
      value = atol(line + len + 1);
  if (f != NULL)
    fclose(f);
  return value;
}

static long waiter_switches(void)
{
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%ld/status", atomic_load(&waiter_tid));
  return status_value(path, "voluntary_ctxt_switches");
}

static double own_cpu_ms(void)
{
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

/* The daemon's CPU time in ms (fields 14 and 15 of its stat), or -1. */
static double pcscd_cpu_ms(void)
{
  const char *pid = getenv("PCSCD_PID");
  char path[64], text[1024];
  if (pid == NULL)
    return -1;
  snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE *f = fopen(path, "r");
  size_t n = f != NULL ? fread(text, 1, sizeof text - 1, f) : 0;
  if (f != NULL)
    fclose(f);
  text[n] = '\0';
  const char *at = strrchr(text, ')');
  unsigned long utime = 0, stime = 0;
  if (at == NULL ||
      sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  return (double)(utime + stime) * 1e3 / (double)sysconf(_SC_CLK_TCK);
}

int main(int argc, char **argv)
{
  if (argc < 3 || argc > 4 || atoi(argv[2]) <= 0) {
    fprintf(stderr, "usage: %s MODULE SECONDS [MAX-WAKEUPS]\n", argv[0]);
    return 2;
  }
  int seconds = atoi(argv[2]);
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  CK_C_GetFunctionList get_list = lib != NULL ? (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList") : NULL;
  CK_C_INITIALIZE_ARGS init = {NULL, NULL, NULL, NULL, CKF_OS_LOCKING_OK, NULL};
  if (get_list == NULL || get_list(&p11) != CKR_OK || p11->C_Initialize(&init) != CKR_OK) {
    fprintf(stderr, "the module did not initialise\n");
    return 1;
  }
  CK_ULONG count = 0;
  p11->C_GetSlotList(CK_TRUE, NULL, &count);
  pthread_t thread;
  pthread_create(&thread, NULL, waiter, NULL);
  /* the wait settles: its first look at the readers is over */
  sleep(1);
  long switches = waiter_switches(), returned = atomic_load(&returns);
  double cpu = own_cpu_ms(), daemon = pcscd_cpu_ms();
  sleep((unsigned)seconds);
  switches = waiter_switches() - switches;
  returned = atomic_load(&returns) - returned;
  cpu = own_cpu_ms() - cpu;
  daemon = daemon >= 0 ? pcscd_cpu_ms() - daemon : -1;
  double per_minute = 60.0 / seconds;
  printf("idle wait over %d s: %ld wake-ups of the waiting thread (%.0f a minute), %.0f ms CPU (%.0f ms a "
         "minute), "
         "pcscd %.0f ms (%.0f ms a minute), %ld returns\n",
         seconds, switches, switches * per_minute, cpu, cpu * per_minute, daemon, daemon * per_minute,
         returned);
  p11->C_Finalize(NULL); /* ends the wait (a module that cannot end it leaves the process to exit) */
  if (argc == 4 && (switches > atol(argv[3]) || returned != 0)) {
    fprintf(stderr, "FAIL the idle wait woke %ld times and returned %ld times in %d s\n", switches, returned,
            seconds);
    return 1;
  }
  pthread_join(thread, NULL);
  printf("ok   the idle wait stayed asleep\n");
  return 0;
}
