/* A PKCS#11 client that keeps its session, as a bank client does, against the simulated token behind
 * the real pcscd while the token is pulled out and put back or shared with another process. It lists
 * the slots once, at the start, and follows the standard on a failure: it opens a new session when the
 * session, the token or the device went away (CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED,
 * CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED), and otherwise logs in again, as its session's state
 * asks, and finds its keys again.
 *
 * usage: keep_session_client MODULE MODE   (PIN text in THREADS_PIN, the bridge in CARDSIM_BRIDGE_PID)
 *   swaps   signs in a loop while the token is pulled out and put back every 400 ms for a few seconds;
 *           once the token stays in, it must sign again within AFTER_SWAPS_S seconds, and no search may
 *           answer CKR_OK without a key while the token holds its keys
 *   logins  logs in with the right PIN and out again in a loop while the token is pulled out and put
 *           back every 700 ms; no login may answer CKR_PIN_INCORRECT, and the token must still count
 *           every try of its user PIN at the end
 *   beside  another process (pkcs11-tool) logs in on the same token and ends, which logs the token
 *           out for every application; this client, logging in only when its session shows no login
 *           (as NSS does), must sign again each time */
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "module/src/p11.h"
#include "module/tests/client_support.h"

#define MAX_KEYS 8
#define SWAPS_S 6
#define SWAP_PERIOD_MS 400
#define LOGIN_SWAPS_S 8
#define LOGIN_SWAP_PERIOD_MS 700
#define AFTER_SWAPS_S 10
#define BESIDE_ROUNDS 3
#define BESIDE_TRIES 20
#define CKM_GOST2012_512_RAW 0xD4321006UL
#define REPORTED 10

static CK_FUNCTION_LIST_PTR p11;
static CK_SLOT_ID slot;
static const char *pin;
static atomic_bool swapping;
static atomic_int failures;
static long wrong_pin, empty_searches, device_errors, removals, signatures, logins;

typedef struct client {
  CK_SESSION_HANDLE session;
  bool logged_in;
  CK_OBJECT_HANDLE keys[MAX_KEYS];
  CK_KEY_TYPE types[MAX_KEYS];
  CK_ULONG key_count;
} client;

static void fail(const char *what, CK_RV rv)
{
  if (atomic_fetch_add(&failures, 1) < REPORTED)
    fprintf(stderr, "FAIL %s: 0x%lx\n", what, (unsigned long)rv);
}

/* The session, the token or the device went away: the standard's answer is a new session. */
static bool session_lost(CK_RV rv)
{
  return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_TOKEN_NOT_PRESENT ||
         rv == CKR_DEVICE_REMOVED;
}

/* After a failure: a new session when it went away, else a new login and a new search. */
static void recover(client *c, CK_RV rv)
{
  if (rv == CKR_DEVICE_ERROR)
    device_errors++;
  if (session_lost(rv)) {
    if (rv == CKR_DEVICE_REMOVED)
      removals++;
    if (c->session != 0)
      p11->C_CloseSession(c->session);
    c->session = 0;
  }
  c->logged_in = false;
  c->key_count = 0;
}

static bool shows_login(CK_SESSION_HANDLE h)
{
  CK_SESSION_INFO info;
  return p11->C_GetSessionInfo(h, &info) == CKR_OK &&
         (info.state == CKS_RW_USER_FUNCTIONS || info.state == CKS_RO_USER_FUNCTIONS);
}

static CK_RV login(client *c)
{
  CK_RV rv = p11->C_Login(c->session, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin));
  if (rv == CKR_PIN_INCORRECT) {
    wrong_pin++;
    fail("C_Login with the right PIN", rv);
  }
  if (rv == CKR_OK)
    logins++;
  return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
}

static CK_RV find_keys(client *c)
{
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE want = {CKA_CLASS, &cls, sizeof cls};
  CK_RV rv = p11->C_FindObjectsInit(c->session, &want, 1);
  if (rv != CKR_OK)
    return rv;
  rv = p11->C_FindObjects(c->session, c->keys, MAX_KEYS, &c->key_count);
  p11->C_FindObjectsFinal(c->session);
  if (rv != CKR_OK)
    return rv;
  if (c->key_count == 0) {
    /* logged in, and the token holds keys: "none" is a wrong answer, not a failure */
    empty_searches++;
    fail("C_FindObjects answered CKR_OK without a key of the token", rv);
    return CKR_GENERAL_ERROR;
  }
  for (CK_ULONG i = 0; i < c->key_count && rv == CKR_OK; ++i) {
    CK_ATTRIBUTE a = {CKA_KEY_TYPE, &c->types[i], sizeof c->types[i]};
    rv = p11->C_GetAttributeValue(c->session, c->keys[i], &a, 1);
  }
  return rv;
}

/* One signature with the first key the token holds, the session, login and search made first as
 * needed; CKR_OK when it was made. */
static CK_RV sign_step(client *c)
{
  CK_RV rv = CKR_OK;
  if (c->session == 0)
    rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &c->session);
  if (rv == CKR_OK && !c->logged_in) {
    rv = login(c);
    c->logged_in = rv == CKR_OK;
  }
  if (rv == CKR_OK && c->key_count == 0)
    rv = find_keys(c);
  if (rv == CKR_OK) {
    bool big = c->types[0] != CKK_GOSTR3410;
    CK_MECHANISM m = {big ? CKM_GOST2012_512_RAW : CKM_GOSTR3410, NULL, 0};
    CK_BYTE hash[64], sig[128];
    CK_ULONG sig_len = sizeof sig;
    memset(hash, 0x5A, sizeof hash);
    rv = p11->C_SignInit(c->session, &m, c->keys[0]);
    if (rv == CKR_OK)
      rv = p11->C_Sign(c->session, hash, big ? 64 : 32, sig, &sig_len);
  }
  if (rv != CKR_OK) {
    recover(c, rv);
    return rv;
  }
  signatures++;
  return CKR_OK;
}

static void *swapper(void *arg)
{
  const long period_ms = (long)(intptr_t)arg;
  while (atomic_load(&swapping)) {
    usleep((useconds_t)period_ms * 500);
    send_bridge(SIGUSR1);
    usleep((useconds_t)period_ms * 500);
    send_bridge(SIGUSR2);
  }
  return NULL;
}

static void run_swaps(long seconds, long period_ms, void (*step)(client *), client *c)
{
  atomic_store(&swapping, true);
  pthread_t thread;
  pthread_create(&thread, NULL, swapper, (void *)(intptr_t)period_ms);
  long end = now_ms() + seconds * 1000L;
  while (now_ms() < end)
    step(c);
  atomic_store(&swapping, false);
  pthread_join(thread, NULL); /* its last act puts the token back */
}

static void swap_step(client *c)
{
  if (sign_step(c) != CKR_OK)
    usleep(10000);
}

static int swaps(void)
{
  client c = {0};
  if (sign_step(&c) != CKR_OK) {
    fail("no signature before the swaps", 0);
    return 1;
  }
  run_swaps(SWAPS_S, SWAP_PERIOD_MS, swap_step, &c);
  long back = now_ms();
  long signed_at = 0;
  while (signed_at == 0 && now_ms() - back < AFTER_SWAPS_S * 1000L) {
    if (sign_step(&c) == CKR_OK)
      signed_at = now_ms();
    else
      usleep(20000);
  }
  printf("%ld signatures, %ld device errors, %ld removals answered, %ld searches without a key\n", signatures,
         device_errors, removals, empty_searches);
  if (signed_at == 0)
    fail("no signature within the seconds after the token stayed in (s)", AFTER_SWAPS_S);
  else
    printf("signed again %ld ms after the token stayed in\n", signed_at - back);
  return 0;
}

static void login_step(client *c)
{
  CK_RV rv = CKR_OK;
  if (c->session == 0)
    rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &c->session);
  if (rv == CKR_OK)
    rv = login(c);
  if (rv == CKR_OK)
    rv = p11->C_Logout(c->session);
  if (rv != CKR_OK) {
    recover(c, rv);
    usleep(5000);
  }
}

static int logins_under_swaps(void)
{
  client c = {0};
  run_swaps(LOGIN_SWAPS_S, LOGIN_SWAP_PERIOD_MS, login_step, &c);
  /* the token stays in now: a login must succeed again, and the token counts no wrong try */
  long back = now_ms();
  long before = logins;
  while (logins == before && now_ms() - back < AFTER_SWAPS_S * 1000L)
    login_step(&c);
  printf("%ld logins, %ld device errors, %ld removals answered, %ld wrong-PIN answers\n", logins, device_errors,
         removals, wrong_pin);
  if (logins == before)
    fail("no login within the seconds after the token stayed in (s)", AFTER_SWAPS_S);
  CK_TOKEN_INFO info;
  CK_RV rv = p11->C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK || (info.flags & CKF_USER_PIN_COUNT_LOW))
    fail("the token counted a wrong try of the user PIN (token flags)", rv != CKR_OK ? rv : info.flags);
  return 0;
}

/* As NSS signs: it logs in only when its session shows no login. */
static CK_RV sign_as_nss(client *c)
{
  if (c->session != 0 && !shows_login(c->session))
    c->logged_in = false;
  else if (c->session != 0)
    c->logged_in = true;
  return sign_step(c);
}

static int beside(const char *module)
{
  client c = {0};
  if (sign_step(&c) != CKR_OK) {
    fail("no signature before the other process", 0);
    return 1;
  }
  for (int round = 0; round < BESIDE_ROUNDS; ++round) {
    char command[1024];
    snprintf(command, sizeof command, "pkcs11-tool --module '%s' --login --pin '%s' --list-objects >/dev/null",
             module, pin);
    int status = system(command);
    if (status != 0) {
      fail("the other process (pkcs11-tool) failed (status)", (CK_RV)status);
      return 1;
    }
    CK_RV rv = CKR_GENERAL_ERROR;
    int tries = 0;
    while (rv != CKR_OK && tries++ < BESIDE_TRIES)
      rv = sign_as_nss(&c);
    if (rv != CKR_OK)
      fail("no signature after the other process logged out (tries)", BESIDE_TRIES);
    else
      printf("round %d: signed again after %d tries\n", round, tries);
  }
  return 0;
}

int main(int argc, char **argv)
{
  if (argc != 3) {
    fprintf(stderr, "usage: %s MODULE swaps|logins|beside\n", argv[0]);
    return 2;
  }
  pin = getenv("THREADS_PIN");
  void *lib = pin != NULL ? load_module_on_token(argv[1], &p11, &slot) : NULL;
  if (lib == NULL)
    return 1;
  int rc = 2;
  if (strcmp(argv[2], "swaps") == 0)
    rc = swaps();
  else if (strcmp(argv[2], "logins") == 0)
    rc = logins_under_swaps();
  else if (strcmp(argv[2], "beside") == 0)
    rc = beside(argv[1]);
  else
    fprintf(stderr, "unknown mode %s\n", argv[2]);
  p11->C_Finalize(NULL);
  dlclose(lib);
  if (rc == 0 && atomic_load(&failures) == 0) {
    printf("ok   %s\n", argv[2]);
    return 0;
  }
  return rc != 0 ? rc : 1;
}
