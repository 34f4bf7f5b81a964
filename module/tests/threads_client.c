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

#include "module/src/p11.h"

#define MAX_ROLES 16
#define DOMAIN_OBJECTS 21
#define SLOW_MS 1000
#define GRACE_S 30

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

static void *run_role(void *arg)
{
  role *r = arg;
  bool per_round = strcmp(r->name, "work") == 0 || strcmp(r->name, "list") == 0 ||
                   strcmp(r->name, "swap") == 0 || strcmp(r->name, "closeall") == 0;
  CK_SESSION_HANDLE h = per_round ? 0 : open_session(r);
  while (!atomic_load(&stop)) {
    bool kept = true;
    if (strcmp(r->name, "destroy") == 0)
      kept = destroy_round(r, h);
    else if (strcmp(r->name, "search") == 0)
      kept = search_round(r, h);
    else if (strcmp(r->name, "login") == 0)
      kept = login_round(r, h);
    else if (strcmp(r->name, "work") == 0)
      work_round(r);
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
  static const char *const known[] = {"destroy", "search", "work", "list", "login", "closeall", "swap"};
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
  for (int i = 3; i < argc && count < MAX_ROLES; ++i, ++count) {
    if (!parse_role(argv[i], &roles[count])) {
      fprintf(stderr, "unknown role %s\n", argv[i]);
      return 2;
    }
    needs_token |= roles[count].token || strcmp(roles[count].name, "swap") == 0;
    /* Roles that close or remove other roles' sessions, or scan (which closes the software slot's). */
    if (strcmp(roles[count].name, "closeall") == 0 || strcmp(roles[count].name, "swap") == 0 ||
        strcmp(roles[count].name, "login") == 0)
      lenient = true;
    scanning |= strcmp(roles[count].name, "list") == 0;
  }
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
