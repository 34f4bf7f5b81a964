/* A PKCS#11 client of the module on several threads, as NSS and p11-kit use it: each thread plays a
 * role on the software slot or on the token slot for a few seconds; the run fails on a result the role
 * must never see, on a slot list that keeps its caller waiting, or when a thread is still inside the
 * module long after the end (a crash ends the run by itself).
 *
 * usage: threads_client MODULE SECONDS ROLE[:soft|:token]...
 *   destroy   creates and destroys session data objects
 *   search    match-all searches, one handle per C_FindObjects; the session's 21 domain-parameter
 *             objects are always among the results, and a running search is never ended by another
 *   work      opens a session, digests "abc" (the FIPS 180-2 example), closes it
 *   list      C_GetSlotList and C_GetSlotInfo of every slot, each back within a second
 *   login     logs the user in and out (token only; PIN text in THREADS_PIN)
 *   closeall  C_CloseAllSessions on the slot
 *   swap      removes and inserts the token (SIGUSR1 / SIGUSR2 to CARDSIM_BRIDGE_PID)
 *   sign      logs the user in, signs a hash with the token's first key and verifies the signature
 *   finalize  C_Finalize then C_Initialize every 200 ms; each C_Finalize must end within 5 s
 *   wait      C_WaitForSlotEvent, blocking: only a finalisation ends it, within 3 s
 *   swapsign  once, as a client that follows the removal rules: the slot must say its token is
 *             removable; it signs, the token is pulled and put back, and it signs again on a new session
 *   pausenew  once: puts the token in (removed before C_Initialize) while the bridge silences it
 *             (CARDSIM_SILENT_ON), asks for its information, and has it pulled and put back 3 s
 *             later; meanwhile every software-slot round must end within a second
 * Sessions may vanish under another role (a scan closes the software slot's sessions and those of a
 * removed token; closeall closes everything): a role then opens a new one. Such runs accept whatever
 * a lost session or token answers; every other run accepts only the answers its roles expect. */
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <winscard.h>

#include "module/src/p11.h"

#define MAX_ROLES 16
#define DOMAIN_OBJECTS 21
#define SLOW_MS 1000
#define GRACE_S 30
#define FINALIZE_PERIOD_MS 200
#define FINALIZE_MAX_MS 5000
#define WAIT_MAX_MS 3000
#define PAUSE_S 3

typedef struct role {
  char name[16];
  bool token;
  pthread_t thread;
  unsigned long rounds;
} role;

static CK_FUNCTION_LIST_PTR p11;
static CK_SLOT_ID token_slot;
static atomic_bool stop;
static bool lenient;
static bool scanning; /* a role scans: every scan closes the software slot's sessions */
static bool timed_soft; /* every software-slot round must end within a second */
static atomic_int failures;
static atomic_long slowest_list_ms;
static pthread_mutex_t done_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t done_cond = PTHREAD_COND_INITIALIZER;
static int running;

static void fail(const role *r, const char *what, CK_RV rv)
{
  if (atomic_fetch_add(&failures, 1) < 20)
    fprintf(stderr, "FAIL %s:%s %s: 0x%lx\n", r->name, r->token ? "token" : "soft", what, (unsigned long)rv);
}

/* A session or its token went away under another role. */
static bool is_loss(CK_RV rv)
{
  return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_TOKEN_NOT_PRESENT ||
         rv == CKR_DEVICE_REMOVED || rv == CKR_SLOT_ID_INVALID;
}

/* Checks a result against what the role accepts; false when the session should be opened again. */
static bool check(const role *r, const char *what, CK_RV rv, CK_RV also)
{
  if (rv == CKR_OK || rv == also)
    return true;
  if (lenient || (is_loss(rv) && !r->token && scanning))
    return false;
  fail(r, what, rv);
  return false;
}

static long elapsed_ms(const struct timespec *since)
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since->tv_sec) * 1000 + (now.tv_nsec - since->tv_nsec) / 1000000;
}

static CK_SLOT_ID slot_of(const role *r)
{
  return r->token ? token_slot : 0;
}

static CK_SESSION_HANDLE open_session(const role *r)
{
  CK_SESSION_HANDLE h = 0;
  while (!atomic_load(&stop)) {
    CK_RV rv = p11->C_OpenSession(slot_of(r), CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &h);
    if (rv == CKR_OK)
      return h;
    /* a removed token or a full token: try again */
    if (!lenient && rv != CKR_SESSION_COUNT) {
      fail(r, "C_OpenSession", rv);
      return 0;
    }
    usleep(1000);
  }
  return 0;
}

static bool destroy_round(const role *r, CK_SESSION_HANDLE h)
{
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  char label[] = "churn";
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &no, 1}, {CKA_LABEL, label, 5}};
  CK_OBJECT_HANDLE o = 0;
  if (!check(r, "C_CreateObject", p11->C_CreateObject(h, t, 3, &o), CKR_OK))
    return false;
  return check(r, "C_DestroyObject", p11->C_DestroyObject(h, o), CKR_OK);
}

static bool search_round(const role *r, CK_SESSION_HANDLE h)
{
  if (!check(r, "C_FindObjectsInit", p11->C_FindObjectsInit(h, NULL, 0), CKR_OK))
    return false;
  unsigned long found = 0;
  for (;;) {
    CK_OBJECT_HANDLE one = 0;
    CK_ULONG got = 0;
    CK_RV rv = p11->C_FindObjects(h, &one, 1, &got);
    /* Whatever happens elsewhere, a search runs until its own session ends it. */
    if (rv == CKR_OPERATION_NOT_INITIALIZED) {
      fail(r, "C_FindObjects: the search was ended by another session", rv);
      return false;
    }
    if (!check(r, "C_FindObjects", rv, CKR_OK))
      return false;
    if (got == 0)
      break;
    found++;
  }
  if (found < DOMAIN_OBJECTS && !lenient)
    fail(r, "search missed domain-parameter objects", found);
  return check(r, "C_FindObjectsFinal", p11->C_FindObjectsFinal(h), CKR_OK);
}

static void work_round(const role *r)
{
  static const CK_BYTE abc_sha256[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                         0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                         0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  CK_SESSION_HANDLE h = open_session(r);
  if (h == 0)
    return;
  CK_MECHANISM sha = {CKM_SHA256, NULL, 0};
  CK_BYTE data[3] = {'a', 'b', 'c'}, out[32];
  CK_ULONG n = sizeof out;
  if (check(r, "C_DigestInit", p11->C_DigestInit(h, &sha), CKR_OK) &&
      check(r, "C_Digest", p11->C_Digest(h, data, sizeof data, out, &n), CKR_OK) &&
      (n != sizeof out || memcmp(out, abc_sha256, sizeof out) != 0))
    fail(r, "SHA-256 of abc differs", n);
  check(r, "C_CloseSession", p11->C_CloseSession(h), CKR_SESSION_HANDLE_INVALID);
}

static void list_round(const role *r)
{
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  CK_SLOT_ID ids[8];
  CK_ULONG count = 8;
  CK_RV rv = p11->C_GetSlotList(CK_FALSE, ids, &count);
  long ms = elapsed_ms(&start);
  check(r, "C_GetSlotList", rv, CKR_OK);
  for (CK_ULONG i = 0; rv == CKR_OK && i < count && i < 8; ++i) {
    struct timespec one;
    clock_gettime(CLOCK_MONOTONIC, &one);
    CK_SLOT_INFO info;
    check(r, "C_GetSlotInfo", p11->C_GetSlotInfo(ids[i], &info), CKR_SLOT_ID_INVALID);
    long info_ms = elapsed_ms(&one);
    if (info_ms > ms)
      ms = info_ms;
  }
  if (ms > atomic_load(&slowest_list_ms))
    atomic_store(&slowest_list_ms, ms);
  if (ms > SLOW_MS)
    fail(r, "a slot-list call took longer than a second (ms)", (CK_RV)ms);
}

static bool login_round(const role *r, CK_SESSION_HANDLE h)
{
  const char *pin = getenv("THREADS_PIN");
  if (pin == NULL)
    pin = "";
  CK_RV rv = p11->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin));
  if (!check(r, "C_Login", rv, CKR_USER_ALREADY_LOGGED_IN) && is_loss(rv))
    return false;
  CK_OBJECT_CLASS data = CKO_DATA;
  CK_ATTRIBUTE t = {CKA_CLASS, &data, sizeof data};
  if (check(r, "C_FindObjectsInit", p11->C_FindObjectsInit(h, &t, 1), CKR_OK)) {
    CK_OBJECT_HANDLE some[4];
    CK_ULONG got = 0;
    check(r, "C_FindObjects", p11->C_FindObjects(h, some, 4, &got), CKR_OK);
    check(r, "C_FindObjectsFinal", p11->C_FindObjectsFinal(h), CKR_OK);
  }
  CK_RV out = p11->C_Logout(h);
  check(r, "C_Logout", out, CKR_USER_NOT_LOGGED_IN);
  return !is_loss(out); /* a lost session is opened again */
}

static void swap_round(void)
{
  const char *pid_text = getenv("CARDSIM_BRIDGE_PID");
  pid_t bridge = pid_text != NULL ? (pid_t)atol(pid_text) : 0;
  if (bridge <= 0)
    return;
  kill(bridge, SIGUSR1);
  usleep(150000);
  kill(bridge, SIGUSR2);
  usleep(150000);
}

static void send_bridge(int sig)
{
  const char *pid_text = getenv("CARDSIM_BRIDGE_PID");
  pid_t bridge = pid_text != NULL ? (pid_t)atol(pid_text) : 0;
  if (bridge > 0)
    kill(bridge, sig);
}

/* The first object of a class (with this CKA_ID when given), or 0. */
static CK_OBJECT_HANDLE first_object(CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls, const CK_BYTE *id, CK_ULONG id_len)
{
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, (void *)id, id_len}};
  CK_OBJECT_HANDLE o = 0;
  CK_ULONG got = 0;
  if (p11->C_FindObjectsInit(h, t, id != NULL ? 2 : 1) != CKR_OK)
    return 0;
  if (p11->C_FindObjects(h, &o, 1, &got) != CKR_OK)
    got = 0;
  p11->C_FindObjectsFinal(h);
  return got == 1 ? o : 0;
}

/* Logs in (when not yet), signs a hash with the first private key and verifies it with its public key.
 * CKR_OK only when the signature verifies. */
static CK_RV sign_once(CK_SESSION_HANDLE h)
{
  const char *pin = getenv("THREADS_PIN");
  CK_RV rv = p11->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)(pin != NULL ? pin : ""), pin != NULL ? strlen(pin) : 0);
  if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
    return rv;
  CK_OBJECT_HANDLE key = first_object(h, CKO_PRIVATE_KEY, NULL, 0);
  if (key == 0)
    return CKR_KEY_HANDLE_INVALID;
  CK_BYTE id[64];
  CK_BYTE value[128];
  CK_ATTRIBUTE id_attr = {CKA_ID, id, sizeof id};
  rv = p11->C_GetAttributeValue(h, key, &id_attr, 1);
  if (rv != CKR_OK)
    return rv;
  CK_OBJECT_HANDLE pub = first_object(h, CKO_PUBLIC_KEY, id, id_attr.ulValueLen);
  CK_ATTRIBUTE value_attr = {CKA_VALUE, value, sizeof value};
  if (pub == 0)
    return CKR_KEY_HANDLE_INVALID;
  rv = p11->C_GetAttributeValue(h, pub, &value_attr, 1);
  if (rv != CKR_OK)
    return rv;
  CK_BYTE hash[64], sig[128];
  CK_ULONG hash_len = value_attr.ulValueLen / 2, sig_len = sizeof sig;
  for (CK_ULONG i = 0; i < hash_len; ++i)
    hash[i] = (CK_BYTE)(i * 7 + 1);
  CK_MECHANISM mech = {CKM_GOSTR3410, NULL, 0};
  rv = p11->C_SignInit(h, &mech, key);
  if (rv == CKR_OK)
    rv = p11->C_Sign(h, hash, hash_len, sig, &sig_len);
  if (rv == CKR_OK)
    rv = p11->C_VerifyInit(h, &mech, pub);
  if (rv == CKR_OK)
    rv = p11->C_Verify(h, hash, hash_len, sig, sig_len);
  return rv;
}

static bool sign_round(const role *r, CK_SESSION_HANDLE h)
{
  CK_RV rv = sign_once(h);
  if (rv == CKR_SIGNATURE_INVALID) {
    fail(r, "a signature did not verify", rv);
    return true;
  }
  return check(r, "sign and verify", rv, CKR_OK);
}

static void finalize_round(const role *r)
{
  usleep(FINALIZE_PERIOD_MS * 1000);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  CK_RV rv = p11->C_Finalize(NULL);
  long ms = elapsed_ms(&start);
  if (rv != CKR_OK)
    fail(r, "C_Finalize", rv);
  if (ms > FINALIZE_MAX_MS)
    fail(r, "C_Finalize took longer than 5 s (ms)", (CK_RV)ms);
  rv = p11->C_Initialize(NULL);
  if (rv != CKR_OK)
    fail(r, "C_Initialize after C_Finalize", rv);
}

static void wait_round(const role *r)
{
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  CK_SLOT_ID slot = 0;
  CK_RV rv = p11->C_WaitForSlotEvent(0, &slot, NULL);
  long ms = elapsed_ms(&start);
  if (rv != CKR_CRYPTOKI_NOT_INITIALIZED)
    fail(r, "C_WaitForSlotEvent ended without a finalisation", rv);
  else if (ms > WAIT_MAX_MS)
    fail(r, "C_WaitForSlotEvent went on after C_Finalize (ms)", (CK_RV)ms);
  if (ms < 1)
    usleep(1000); /* the module is between C_Finalize and C_Initialize */
}

/* Waits until the token slot shows the token (or not); false after 12 s. */
static bool await_presence(bool present)
{
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (elapsed_ms(&start) < 12000) {
    CK_SLOT_INFO info;
    CK_ULONG count = 0;
    if (p11->C_GetSlotList(CK_FALSE, NULL, &count) == CKR_OK && p11->C_GetSlotInfo(token_slot, &info) == CKR_OK &&
        ((info.flags & CKF_TOKEN_PRESENT) != 0) == present)
      return true;
    usleep(10000);
  }
  return false;
}

/* As a client that follows the removal rules: a slot without CKF_REMOVABLE_DEVICE holds a token for
 * good, and such a client would never look for it again after a swap. */
static void swapsign_round(const role *r)
{
  if (r->rounds > 0) {
    usleep(100000);
    return;
  }
  CK_SLOT_INFO info;
  CK_RV rv = p11->C_GetSlotInfo(token_slot, &info);
  if (rv != CKR_OK || !(info.flags & CKF_REMOVABLE_DEVICE) || !(info.flags & CKF_HW_SLOT)) {
    fail(r, "the reader slot does not say its token is removable (flags)", rv != CKR_OK ? rv : info.flags);
    atomic_store(&stop, true);
    return;
  }
  CK_SESSION_HANDLE h = open_session(r);
  if (h == 0)
    return;
  check(r, "sign before the swap", sign_once(h), CKR_OK);
  send_bridge(SIGUSR1);
  if (!await_presence(false))
    fail(r, "the token did not go", 0);
  send_bridge(SIGUSR2);
  if (!await_presence(true))
    fail(r, "the token did not come back", 0);
  CK_SESSION_INFO session;
  check(r, "the session of the pulled token is gone", p11->C_GetSessionInfo(h, &session) == CKR_SESSION_HANDLE_INVALID ? CKR_OK : CKR_GENERAL_ERROR, CKR_OK);
  h = open_session(r);
  if (h != 0) {
    check(r, "sign after the swap", sign_once(h), CKR_OK);
    check(r, "C_CloseSession", p11->C_CloseSession(h), CKR_OK);
  }
}

static void *unpause_later(void *unused)
{
  sleep(PAUSE_S);
  send_bridge(SIGUSR1);
  usleep(300000);
  send_bridge(SIGUSR2);
  return NULL;
}

/* A new token that does not answer: its own callers wait for it, nobody else does. */
static void pausenew_round(const role *r)
{
  if (r->rounds > 0) {
    usleep(100000);
    return;
  }
  send_bridge(SIGUSR2);
  pthread_t timer;
  pthread_create(&timer, NULL, unpause_later, NULL);
  if (!await_presence(true))
    fail(r, "the new token did not show", 0);
  CK_TOKEN_INFO info;
  p11->C_GetTokenInfo(token_slot, &info); /* waits for the silent token, whatever it then answers */
  pthread_join(timer, NULL);
  /* Put back and answering: the token is read now. */
  CK_RV rv = CKR_GENERAL_ERROR;
  for (int i = 0; i < 200 && rv != CKR_OK; ++i) {
    await_presence(true);
    rv = p11->C_GetTokenInfo(token_slot, &info);
    if (rv == CKR_OK && info.label[0] == ' ')
      rv = CKR_GENERAL_ERROR;
    if (rv != CKR_OK)
      usleep(50000);
  }
  check(r, "the token's information once it answers", rv, CKR_OK);
}

static void *run_role(void *arg)
{
  role *r = arg;
  bool per_round = strcmp(r->name, "work") == 0 || strcmp(r->name, "list") == 0 ||
                   strcmp(r->name, "swap") == 0 || strcmp(r->name, "closeall") == 0 ||
                   strcmp(r->name, "finalize") == 0 || strcmp(r->name, "wait") == 0 ||
                   strcmp(r->name, "swapsign") == 0 || strcmp(r->name, "pausenew") == 0;
  CK_SESSION_HANDLE h = per_round ? 0 : open_session(r);
  while (!atomic_load(&stop)) {
    bool kept = true;
    if (strcmp(r->name, "destroy") == 0)
      kept = destroy_round(r, h);
    else if (strcmp(r->name, "search") == 0)
      kept = search_round(r, h);
    else if (strcmp(r->name, "login") == 0)
      kept = login_round(r, h);
    else if (strcmp(r->name, "sign") == 0)
      kept = sign_round(r, h);
    else if (strcmp(r->name, "work") == 0) {
      struct timespec start;
      clock_gettime(CLOCK_MONOTONIC, &start);
      work_round(r);
      long ms = elapsed_ms(&start);
      if (timed_soft && !r->token && ms > SLOW_MS)
        fail(r, "a software-slot round took longer than a second (ms)", (CK_RV)ms);
    } else if (strcmp(r->name, "finalize") == 0)
      finalize_round(r);
    else if (strcmp(r->name, "wait") == 0)
      wait_round(r);
    else if (strcmp(r->name, "swapsign") == 0)
      swapsign_round(r);
    else if (strcmp(r->name, "pausenew") == 0)
      pausenew_round(r);
    else if (strcmp(r->name, "list") == 0)
      list_round(r);
    else if (strcmp(r->name, "swap") == 0)
      swap_round();
    else if (strcmp(r->name, "closeall") == 0) {
      check(r, "C_CloseAllSessions", p11->C_CloseAllSessions(slot_of(r)), CKR_OK);
      usleep(20000);
    }
    r->rounds++;
    if (!kept && !atomic_load(&stop)) {
      /* the session may be gone: a new one (a lost one answers CKR_SESSION_HANDLE_INVALID) */
      p11->C_CloseSession(h);
      h = open_session(r);
    }
  }
  if (h != 0)
    p11->C_CloseSession(h);
  pthread_mutex_lock(&done_lock);
  running--;
  pthread_cond_signal(&done_cond);
  pthread_mutex_unlock(&done_lock);
  return NULL;
}

/* Pulls the token before the module starts and waits until PC/SC shows its reader empty. */
static bool remove_before_start(void)
{
  send_bridge(SIGUSR1);
  SCARDCONTEXT ctx;
  if (SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, &ctx) != SCARD_S_SUCCESS)
    return false;
  bool empty = false;
  char readers[1024];
  for (int i = 0; i < 2000 && !empty; ++i) {
    DWORD size = sizeof readers;
    if (SCardListReaders(ctx, NULL, readers, &size) == SCARD_S_SUCCESS) {
      SCARD_READERSTATE state;
      memset(&state, 0, sizeof state);
      state.szReader = readers; /* the first reader holds the token */
      state.dwCurrentState = SCARD_STATE_UNAWARE;
      empty = SCardGetStatusChange(ctx, 0, &state, 1) == SCARD_S_SUCCESS && (state.dwEventState & SCARD_STATE_EMPTY);
    }
    if (!empty)
      usleep(10000);
  }
  SCardReleaseContext(ctx);
  if (!empty)
    fprintf(stderr, "the token did not go before the start\n");
  return empty;
}

static bool parse_role(const char *text, role *r)
{
  memset(r, 0, sizeof *r);
  const char *colon = strchr(text, ':');
  size_t len = colon != NULL ? (size_t)(colon - text) : strlen(text);
  if (len == 0 || len >= sizeof r->name)
    return false;
  memcpy(r->name, text, len);
  r->token = colon != NULL && strcmp(colon + 1, "token") == 0;
  if (colon != NULL && !r->token && strcmp(colon + 1, "soft") != 0)
    return false;
  static const char *const known[] = {"destroy", "search", "work",  "list", "login",    "closeall",
                                      "swap",    "sign",   "finalize", "wait", "swapsign", "pausenew"};
  for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
    if (strcmp(r->name, known[i]) == 0)
      return true;
  return false;
}

int main(int argc, char **argv)
{
  if (argc < 4) {
    fprintf(stderr, "usage: %s MODULE SECONDS ROLE[:soft|:token]...\n", argv[0]);
    return 2;
  }
  static role roles[MAX_ROLES];
  int count = 0;
  bool needs_token = false;
  bool removed_first = false;
  for (int i = 3; i < argc && count < MAX_ROLES; ++i, ++count) {
    if (!parse_role(argv[i], &roles[count])) {
      fprintf(stderr, "unknown role %s\n", argv[i]);
      return 2;
    }
    needs_token |= roles[count].token || strcmp(roles[count].name, "swap") == 0;
    /* Roles that close or remove other roles' sessions, or scan (which closes the software slot's). */
    if (strcmp(roles[count].name, "closeall") == 0 || strcmp(roles[count].name, "swap") == 0 ||
        strcmp(roles[count].name, "login") == 0 || strcmp(roles[count].name, "finalize") == 0 ||
        strcmp(roles[count].name, "pausenew") == 0)
      lenient = true;
    needs_token |= strcmp(roles[count].name, "swapsign") == 0;
    removed_first |= strcmp(roles[count].name, "pausenew") == 0;
    scanning |= strcmp(roles[count].name, "list") == 0;
  }
  timed_soft = removed_first;
  if (removed_first && !remove_before_start())
    return 1;
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  CK_C_GetFunctionList get_list = (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList");
  if (get_list == NULL || get_list(&p11) != CKR_OK || p11->C_Initialize(NULL) != CKR_OK) {
    fprintf(stderr, "the module did not initialise\n");
    return 1;
  }
  CK_SLOT_ID present[8];
  CK_ULONG present_count = 8;
  if (p11->C_GetSlotList(CK_TRUE, present, &present_count) != CKR_OK || (needs_token && present_count == 0)) {
    fprintf(stderr, "no token slot\n");
    return 1;
  }
  token_slot = present_count > 0 ? present[0] : 0;
  if (removed_first) {
    /* the reader slot without its token: the first slot other than the software slot */
    CK_SLOT_ID all[8];
    CK_ULONG all_count = 8;
    if (p11->C_GetSlotList(CK_FALSE, all, &all_count) != CKR_OK || all_count < 2) {
      fprintf(stderr, "no reader slot\n");
      return 1;
    }
    token_slot = all[0];
  }

  running = count;
  for (int i = 0; i < count; ++i)
    pthread_create(&roles[i].thread, NULL, run_role, &roles[i]);
  sleep((unsigned)atoi(argv[2]));
  atomic_store(&stop, true);

  /* Threads must come out of the module soon after the end; a stuck one ends the run. */
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += GRACE_S;
  pthread_mutex_lock(&done_lock);
  int wait_rc = 0;
  while (running > 0 && wait_rc != ETIMEDOUT)
    wait_rc = pthread_cond_timedwait(&done_cond, &done_lock, &deadline);
  int left = running;
  pthread_mutex_unlock(&done_lock);
  if (left > 0) {
    fprintf(stderr, "FAIL %d threads still inside the module %d s after the end\n", left, GRACE_S);
    fflush(stderr);
    _exit(1);
  }
  for (int i = 0; i < count; ++i) {
    pthread_join(roles[i].thread, NULL);
    printf("%s:%s %lu rounds\n", roles[i].name, roles[i].token ? "token" : "soft", roles[i].rounds);
    if (roles[i].rounds == 0) {
      fprintf(stderr, "FAIL %s made no round\n", roles[i].name);
      atomic_fetch_add(&failures, 1);
    }
  }
  printf("slowest slot-list call: %ld ms\n", atomic_load(&slowest_list_ms));
  if (p11->C_Finalize(NULL) != CKR_OK) {
    fprintf(stderr, "FAIL C_Finalize\n");
    atomic_fetch_add(&failures, 1);
  }
  dlclose(lib);
  if (atomic_load(&failures) != 0)
    return 1;
  printf("ok   %d roles for %s s\n", count, argv[2]);
  return 0;
}
