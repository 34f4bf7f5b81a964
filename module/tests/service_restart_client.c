/* pcscd ends and starts again under a process that keeps the module loaded, as a package upgrade, a
 * crash or a restart of the service does under a browser: the token must be listed and sign again
 * within seconds of the daemon's return, without C_Finalize. Meanwhile every call answers within 5 s,
 * no signature answers CKR_OK without verifying, no PIN try is spent, and a thread waiting for slot
 * events never spins and never names a slot no list holds.
 *
 * usage: service_restart_client MODULE restarts|late
 *   restarts: the daemon ended with SIGTERM, with SIGKILL, and killed twice within a second, each time
 *             started again after a while;
 *   late:     the module is initialised while no daemon runs; the token is listed once one does.
 * Runs under run-with-vpcd.sh with VPCD_RESTARTS=1 (PCSCD_CONTROL / PCSCD_REPLY); the PIN text comes in
 * THREADS_PIN. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "module/src/p11.h"
#include "module/tests/client_support.h"

#define BACK_WITHIN_MS 10000
#define CALL_WITHIN_MS 5000
#define AWAY_MS 1500
#define MAX_SLOTS 16

static CK_FUNCTION_LIST_PTR p11;
static const char *pin;
static int failures;
static atomic_bool waiting_over;
static atomic_long wait_returns, bad_events;

#define FAIL(...)                                                                                            \
  do {                                                                                                       \
    fprintf(stderr, "FAIL " __VA_ARGS__);                                                                    \
    failures++;                                                                                              \
  } while (0)

/* Tells the runner to end or start pcscd and waits for it to be done. */
static bool control(const char *command)
{
  int out = open(getenv("PCSCD_CONTROL"), O_WRONLY);
  char line[32];
  int len = snprintf(line, sizeof line, "%s\n", command);
  bool sent = out >= 0 && write(out, line, (size_t)len) == len;
  if (out >= 0)
    close(out);
  int in = sent ? open(getenv("PCSCD_REPLY"), O_RDONLY) : -1;
  char reply[32] = "";
  size_t got = 0;
  /* one line, read a byte at a time so that nothing of a later reply is taken */
  while (in >= 0 && got < sizeof reply - 1) {
    ssize_t n = read(in, reply + got, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || reply[got] == '\n')
      break;
    got++;
  }
  reply[got] = '\0';
  if (in >= 0)
    close(in);
  bool done = strcmp(reply, "done") == 0;
  if (!done)
    FAIL("the runner could not %s pcscd (%s)\n", command, sent ? reply : "not sent");
  return done;
}

static bool listed(CK_SLOT_ID slot, bool with_token)
{
  CK_SLOT_ID slots[MAX_SLOTS];
  CK_ULONG count = MAX_SLOTS;
  if (p11->C_GetSlotList(with_token, slots, &count) != CKR_OK)
    return false;
  for (CK_ULONG i = 0; i < count; ++i)
    if (slots[i] == slot)
      return true;
  return false;
}

/* A thread in C_WaitForSlotEvent the whole time, as a browser keeps one: each event must name a slot
 * the slot list holds. */
static void *waiter(void *unused)
{
  (void)unused;
  for (;;) {
    CK_SLOT_ID slot = (CK_SLOT_ID)-1;
    CK_RV rv = p11->C_WaitForSlotEvent(0, &slot, NULL);
    if (atomic_load(&waiting_over))
      return NULL;
    atomic_fetch_add(&wait_returns, 1);
    if (rv == CKR_OK && !listed(slot, false)) {
      if (atomic_fetch_add(&bad_events, 1) < 5)
        fprintf(stderr, "FAIL a slot event named slot %ld, which no list holds\n", (long)slot);
    }
    if (rv != CKR_OK)
      usleep(100000); /* an error is no event: a client tries again a little later */
  }
}

/* The first slot with a token, or -1. */
static CK_SLOT_ID token_slot(void)
{
  CK_SLOT_ID slots[MAX_SLOTS];
  CK_ULONG count = MAX_SLOTS;
  if (p11->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count == 0)
    return (CK_SLOT_ID)-1;
  return slots[0];
}

static CK_RV find_one(CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls, const CK_BYTE *id, CK_ULONG id_len,
                      CK_OBJECT_HANDLE *out)
{
  CK_ATTRIBUTE want[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, (void *)id, id_len}};
  CK_ULONG n = 0;
  CK_RV rv = p11->C_FindObjectsInit(h, want, id != NULL ? 2 : 1);
  if (rv != CKR_OK)
    return rv;
  rv = p11->C_FindObjects(h, out, 1, &n);
  p11->C_FindObjectsFinal(h);
  return rv == CKR_OK && n == 0 ? CKR_KEY_HANDLE_INVALID : rv;
}

/* Opens a session on the token's slot, logs in, signs with its first key and verifies the signature
 * with the public key of the same id; the first failure, and with `keep` the session stays open. A signature
 * answered CKR_OK that does not verify is a failure of its own. */
static CK_RV sign_once(CK_SLOT_ID slot, CK_SESSION_HANDLE *keep)
{
  CK_SESSION_HANDLE h = 0;
  CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &h);
  if (rv != CKR_OK)
    return rv;
  rv = p11->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin));
  if (rv == CKR_USER_ALREADY_LOGGED_IN)
    rv = CKR_OK;
  CK_OBJECT_HANDLE priv = 0, pub = 0;
  CK_BYTE id[64];
  CK_KEY_TYPE type = 0;
  CK_ATTRIBUTE attrs[] = {{CKA_ID, id, sizeof id}, {CKA_KEY_TYPE, &type, sizeof type}};
  if (rv == CKR_OK)
    rv = find_one(h, CKO_PRIVATE_KEY, NULL, 0, &priv);
  if (rv == CKR_OK)
    rv = p11->C_GetAttributeValue(h, priv, attrs, 2);
  if (rv == CKR_OK)
    rv = find_one(h, CKO_PUBLIC_KEY, id, attrs[0].ulValueLen, &pub);
  bool big = type != CKK_GOSTR3410;
  CK_MECHANISM m = {big ? 0xD4321006UL : CKM_GOSTR3410, NULL, 0};
  CK_BYTE hash[64], sig[128];
  CK_ULONG hash_len = big ? 64 : 32, sig_len = sizeof sig;
  for (CK_ULONG i = 0; i < hash_len; ++i)
    hash[i] = (CK_BYTE)(i * 7 + now_ms());
  if (rv == CKR_OK)
    rv = p11->C_SignInit(h, &m, priv);
  if (rv == CKR_OK)
    rv = p11->C_Sign(h, hash, hash_len, sig, &sig_len);
  if (rv == CKR_OK) {
    CK_RV verified = p11->C_VerifyInit(h, &m, pub);
    if (verified == CKR_OK)
      verified = p11->C_Verify(h, hash, hash_len, sig, sig_len);
    if (verified != CKR_OK) {
      FAIL("a signature answered CKR_OK does not verify: 0x%lx\n", (unsigned long)verified);
      rv = CKR_GENERAL_ERROR;
    }
  }
  if (keep != NULL && rv == CKR_OK)
    *keep = h;
  else
    p11->C_CloseSession(h);
  return rv;
}

static CK_FLAGS user_tries(CK_SLOT_ID slot)
{
  CK_TOKEN_INFO info;
  return p11->C_GetTokenInfo(slot, &info) == CKR_OK ? (info.flags >> 12 & 0xF) : 0;
}

/* The token signs again within BACK_WITHIN_MS of the daemon's return; the slot it signed on, or -1. */
static CK_SLOT_ID signs_again(const char *after)
{
  long from = now_ms();
  CK_RV last = CKR_OK;
  while (now_ms() - from < BACK_WITHIN_MS) {
    CK_SLOT_ID slot = token_slot();
    if (slot != (CK_SLOT_ID)-1 && (last = sign_once(slot, NULL)) == CKR_OK) {
      printf("     signed again %ld ms after %s\n", now_ms() - from, after);
      return slot;
    }
    usleep(50000);
  }
  FAIL("no signature within %d ms after %s (last: 0x%lx)\n", BACK_WITHIN_MS, after, (unsigned long)last);
  return (CK_SLOT_ID)-1;
}

/* Calls while the daemon is away: each answers within CALL_WITHIN_MS and the token is listed
 * nowhere. */
static void calls_while_away(CK_SLOT_ID slot)
{
  long from = now_ms();
  while (now_ms() - from < AWAY_MS) {
    long t = now_ms();
    if (token_slot() != (CK_SLOT_ID)-1)
      FAIL("a token is listed while pcscd is away\n");
    CK_TOKEN_INFO info;
    CK_RV rv = p11->C_GetTokenInfo(slot, &info);
    if (rv == CKR_OK)
      FAIL("C_GetTokenInfo answered CKR_OK while pcscd is away\n");
    if (now_ms() - t > CALL_WITHIN_MS)
      FAIL("calls took %ld ms while pcscd is away\n", now_ms() - t);
    usleep(100000);
  }
}

static void one_restart(const char *name, const char *const *commands, size_t count)
{
  CK_SLOT_ID slot = token_slot();
  CK_SESSION_HANDLE kept = 0;
  if (slot == (CK_SLOT_ID)-1 || sign_once(slot, &kept) != CKR_OK) {
    FAIL("%s: no signature before the daemon ended\n", name);
    return;
  }
  CK_FLAGS tries = user_tries(slot);
  for (size_t i = 0; i < count; ++i)
    if (!control(commands[i]))
      return;
  calls_while_away(slot);
  if (!control("start"))
    return;
  CK_SLOT_ID back = signs_again(name);
  if (back != (CK_SLOT_ID)-1 && user_tries(back) != tries)
    FAIL("%s: PIN tries %lu before, %lu after\n", name, (unsigned long)tries,
         (unsigned long)user_tries(back));
  if (kept != 0)
    p11->C_CloseSession(kept);
}

static void *load(const char *path)
{
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  CK_C_GetFunctionList get_list = lib != NULL ? (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList") : NULL;
  CK_C_INITIALIZE_ARGS init = {NULL, NULL, NULL, NULL, CKF_OS_LOCKING_OK, NULL};
  if (get_list == NULL || get_list(&p11) != CKR_OK || p11->C_Initialize(&init) != CKR_OK) {
    fprintf(stderr, "the module did not initialise\n");
    return NULL;
  }
  return lib;
}

static double cpu_seconds(void)
{
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char **argv)
{
  pin = getenv("THREADS_PIN");
  if (argc != 3 || pin == NULL || (strcmp(argv[2], "restarts") != 0 && strcmp(argv[2], "late") != 0)) {
    fprintf(stderr, "usage: %s MODULE restarts|late (THREADS_PIN, PCSCD_CONTROL, PCSCD_REPLY)\n", argv[0]);
    return 2;
  }
  bool late = strcmp(argv[2], "late") == 0;
  if (late && !control("stop TERM"))
    return 1;
  void *lib = load(argv[1]);
  if (lib == NULL)
    return 1;
  pthread_t wait_thread;
  pthread_create(&wait_thread, NULL, waiter, NULL);
  if (late) {
    double cpu = cpu_seconds();
    calls_while_away(0);
    cpu = cpu_seconds() - cpu;
    /* a wait that answers at once, again and again, spends the whole time on a CPU */
    if (atomic_load(&wait_returns) > 2 || cpu > 0.5)
      FAIL("without pcscd the slot wait returned %ld times, %.2f s of CPU\n", atomic_load(&wait_returns),
           cpu);
    if (control("start"))
      signs_again("pcscd started");
  } else {
    const char *term[] = {"stop TERM"}, *kill_once[] = {"stop KILL"};
    const char *twice[] = {"stop KILL", "start", "stop KILL"};
    one_restart("SIGTERM", term, 1);
    one_restart("SIGKILL", kill_once, 1);
    one_restart("SIGKILL twice within a second", twice, 3);
  }
  atomic_store(&waiting_over, true);
  p11->C_Finalize(NULL); /* ends the wait */
  pthread_join(wait_thread, NULL);
  dlclose(lib);
  if (atomic_load(&bad_events) != 0)
    failures++;
  if (failures != 0)
    return 1;
  printf("ok   the token signs again after pcscd %s (%ld slot-wait returns)\n",
         late ? "started after the module" : "ended and started again", atomic_load(&wait_returns));
  return 0;
}
