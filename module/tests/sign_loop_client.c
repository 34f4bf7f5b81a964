/* Many signatures in a row with the simulated token's keys, as a bank client makes them: each one made
 * by the token and checked against the public key by the module. Every call must succeed and every
 * signature must verify; the first failure names the call, the key and its result code.
 *
 * usage: sign_loop_client MODULE COUNT THREADS [swaps]
 * The PIN text comes in THREADS_PIN. Three key pairs are made on the token (GOST R 34.10-2001 with the
 * default and the CryptoPro A set, GOST R 34.10-2012 512-bit) beside those it was issued with; the
 * COUNT signatures are spread over THREADS threads, each on a session of its own (the token allows a
 * few sessions only), and over the keys and the mechanisms: the raw hash, the hashing mechanism in one
 * part and in several. With "swaps" a thread pulls the token out and puts it back meanwhile (forward
 * mode of the bridge): a signature may then fail with a code that says the token, the session or the
 * login went away, the signer opens a new session once the token is back and signs again, and every
 * signature made must still verify. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "module/src/p11.h"
#include "module/tests/client_support.h"

#define CKM_GOST2012_512_PAIR 0xD4321005UL
#define CKM_GOST2012_512_RAW 0xD4321006UL
#define CKM_GOST2012_256_HASH 0xD4321008UL
#define CKM_GOST2012_512_HASH 0xD4321009UL
#define MAX_THREADS 16
#define REPORTED 10
#define MAX_KEYS 8
#define SWAP_GRACE_S 30
/* The token stays in for a while and out long enough for the reader's state to show the removal. */
#define SWAP_IN_MS 800
#define SWAP_OUT_MS 700
#define KIND_BITS 0xC000000000000000UL
#define PUBLIC_KIND 0xC000000000000000UL

typedef struct key_pair {
  const char *name;
  CK_MECHANISM_TYPE generate;
  const CK_BYTE *params;
  CK_ULONG params_len;
  CK_MECHANISM_TYPE raw, hashing;
  CK_ULONG hash_len;
  CK_OBJECT_HANDLE pub, priv;
} key_pair;

static const CK_BYTE OID_CRYPTOPRO_A[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};

static key_pair keys[MAX_KEYS] = {
  {"2001, default set", CKM_GOSTR3410_KEY_PAIR_GEN, NULL, 0, CKM_GOSTR3410, CKM_GOSTR3410_WITH_GOSTR3411, 32, 0, 0},
  {"2001, CryptoPro A", CKM_GOSTR3410_KEY_PAIR_GEN, OID_CRYPTOPRO_A, sizeof OID_CRYPTOPRO_A, CKM_GOSTR3410,
   CKM_GOST2012_256_HASH, 32, 0, 0},
  {"2012, 512-bit", CKM_GOST2012_512_PAIR, NULL, 0, CKM_GOST2012_512_RAW, CKM_GOST2012_512_HASH, 64, 0, 0},
};
#define MADE_KEYS 3
static size_t key_count = MADE_KEYS;

static CK_FUNCTION_LIST_PTR p11;
static CK_SLOT_ID slot;
static atomic_long next_signature;
static long signature_count;
static atomic_int failures;
static atomic_long verified, losses;
static atomic_bool swapping;
/* A signature verified, or the run over: what the swapper waits for before it pulls the token again. */
static pthread_mutex_t progress_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t progress = PTHREAD_COND_INITIALIZER;

/* What a call may answer while the token is pulled out and put back: the token, its session or its
 * login went away. Nothing else, and never a signature that does not verify. */
static bool is_loss(CK_RV rv)
{
  return rv == CKR_DEVICE_ERROR || rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT ||
         rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_USER_NOT_LOGGED_IN ||
         rv == CKR_KEY_HANDLE_INVALID || rv == CKR_OBJECT_HANDLE_INVALID || rv == CKR_SLOT_ID_INVALID ||
         rv == CKR_TOKEN_NOT_RECOGNIZED || rv == CKR_SESSION_COUNT;
}

static void report(long number, const key_pair *k, const char *what, CK_RV rv)
{
  if (swapping && is_loss(rv)) {
    if (atomic_fetch_add(&losses, 1) < REPORTED)
      printf("     lost signature %ld (%s): %s: 0x%lx\n", number, k->name, what, (unsigned long)rv);
    return;
  }
  if (atomic_fetch_add(&failures, 1) < REPORTED)
    fprintf(stderr, "FAIL signature %ld (%s): %s: 0x%lx\n", number, k->name, what, (unsigned long)rv);
}

/* Deterministic per-signature data, different for each signature. */
static void fill(CK_BYTE *data, size_t len, long number)
{
  unsigned long x = (unsigned long)number * 2654435761u + 1;
  for (size_t i = 0; i < len; ++i) {
    x = x * 6364136223846793005ul + 1442695040888963407ul;
    data[i] = (CK_BYTE)(x >> 56);
  }
}

/* One signature with the key in one of three ways, checked by C_Verify; false on any failure. */
static int sign_and_check(CK_SESSION_HANDLE h, long number, key_pair *set, size_t set_count)
{
  key_pair *k = &set[number % (long)set_count];
  int way = (int)(number / (long)key_count % 3); /* 0 raw hash, 1 hashing in one part, 2 in several parts */
  CK_BYTE data[300];
  CK_ULONG data_len = way == 0 ? k->hash_len : (CK_ULONG)(1 + number % (long)sizeof data);
  fill(data, data_len, number);
  CK_MECHANISM m = {way == 0 ? k->raw : k->hashing, NULL, 0};
  CK_BYTE sig[128];
  CK_ULONG sig_len = sizeof sig;
  CK_RV rv = p11->C_SignInit(h, &m, k->priv);
  if (rv != CKR_OK) {
    report(number, k, "C_SignInit", rv);
    return 0;
  }
  const char *call = "C_Sign";
  if (way == 2) {
    CK_ULONG half = data_len / 2;
    rv = p11->C_SignUpdate(h, data, half);
    if (rv == CKR_OK)
      rv = p11->C_SignUpdate(h, data + half, data_len - half);
    call = rv == CKR_OK ? "C_SignFinal" : "C_SignUpdate";
    if (rv == CKR_OK)
      rv = p11->C_SignFinal(h, sig, &sig_len);
  } else {
    rv = p11->C_Sign(h, data, data_len, sig, &sig_len);
  }
  if (rv != CKR_OK) {
    report(number, k, call, rv);
    return 0;
  }
  if (sig_len != 2 * k->hash_len) {
    report(number, k, "signature length", sig_len);
    return 0;
  }
  rv = p11->C_VerifyInit(h, &m, k->pub);
  if (rv != CKR_OK) {
    report(number, k, "C_VerifyInit", rv);
    return 0;
  }
  rv = p11->C_Verify(h, data, data_len, sig, sig_len);
  if (rv != CKR_OK) {
    report(number, k, "C_Verify of the signature", rv);
    return 0;
  }
  pthread_mutex_lock(&progress_mutex);
  atomic_fetch_add(&verified, 1);
  pthread_cond_broadcast(&progress);
  pthread_mutex_unlock(&progress_mutex);
  return 1;
}

/* The key pairs the token holds (those it was issued with and those made here). */
static size_t find_keys(CK_SESSION_HANDLE h, key_pair *out, size_t room)
{
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE want = {CKA_CLASS, &cls, sizeof cls};
  CK_OBJECT_HANDLE found[4];
  CK_ULONG n = 0;
  size_t count = 0;
  if (p11->C_FindObjectsInit(h, &want, 1) != CKR_OK)
    return 0;
  p11->C_FindObjects(h, found, 4, &n);
  p11->C_FindObjectsFinal(h);
  for (CK_ULONG i = 0; i < n && count < room; ++i) {
    CK_KEY_TYPE type = 0;
    CK_ATTRIBUTE a = {CKA_KEY_TYPE, &type, sizeof type};
    if (p11->C_GetAttributeValue(h, found[i], &a, 1) != CKR_OK)
      continue;
    /* the public key of a token key slot: the same slot index, with the public kind in the top bits */
    CK_OBJECT_HANDLE pub = (found[i] & ~KIND_BITS) | PUBLIC_KIND;
    bool big = type != CKK_GOSTR3410;
    key_pair k = {"issued key", 0, NULL, 0, big ? CKM_GOST2012_512_RAW : CKM_GOSTR3410,
                  big ? CKM_GOST2012_512_HASH : CKM_GOST2012_256_HASH, big ? 64 : 32, pub, found[i]};
    out[count++] = k;
  }
  return count;
}

/* A session logged in on the token with the key pairs it holds now; 0 when the run is over first. */
static CK_SESSION_HANDLE session_with_keys(key_pair *set, size_t *set_count)
{
  const char *pin = getenv("THREADS_PIN");
  time_t deadline = time(NULL) + SWAP_GRACE_S;
  while (atomic_load(&next_signature) < signature_count) {
    if (time(NULL) > deadline) {
      report(-1, &keys[0], "the token was not back for a signature in time (s)", SWAP_GRACE_S);
      atomic_store(&next_signature, signature_count);
      return 0;
    }
    /* as a client follows a removal: the slot list again, which also lets the module see the swap */
    CK_ULONG slot_count = 0;
    p11->C_GetSlotList(CK_TRUE, NULL, &slot_count);
    CK_SESSION_HANDLE h = 0;
    CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &h);
    if (rv == CKR_OK) {
      rv = p11->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin));
      *set_count = rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN ? find_keys(h, set, MAX_KEYS) : 0;
      if (*set_count != 0)
        return h;
      p11->C_CloseSession(h);
    } else if (!is_loss(rv)) {
      report(-1, &keys[0], "C_OpenSession", rv);
      return 0;
    }
    usleep(20000); /* the token is out: wait for it */
  }
  return 0;
}

static void *signer(void *unused)
{
  (void)unused;
  key_pair set[MAX_KEYS];
  size_t set_count = key_count;
  memcpy(set, keys, sizeof set);
  CK_SESSION_HANDLE h = 0;
  CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &h);
  if (rv != CKR_OK && !swapping) {
    report(-1, &keys[0], "C_OpenSession", rv);
    return NULL;
  }
  for (long n; (n = atomic_fetch_add(&next_signature, 1)) < signature_count;) {
    if (h != 0 && sign_and_check(h, n, set, set_count))
      continue;
    if (!swapping) {
      atomic_store(&next_signature, signature_count); /* the first failure ends the run */
      break;
    }
    /* the token went away under the signature: the same signature again, on a new session once the
     * token is back */
    atomic_fetch_sub(&next_signature, 1);
    if (h != 0)
      p11->C_CloseSession(h);
    h = session_with_keys(set, &set_count);
  }
  if (h != 0)
    p11->C_CloseSession(h);
  return NULL;
}

/* Pulls the token out and puts it back (SIGUSR1 / SIGUSR2 to the bridge) until the signers are done.
 * Each time the token is back it stays in until a signature was verified on it (however long a loaded
 * machine takes to open a session, log in and find the keys), then SWAP_IN_MS more, during which the
 * signers go on: the next pull meets signatures under way. */
static void *swapper(void *unused)
{
  (void)unused;
  const char *pid_text = getenv("CARDSIM_BRIDGE_PID");
  pid_t bridge = pid_text != NULL ? (pid_t)atol(pid_text) : 0;
  while (bridge > 0 && atomic_load(&next_signature) < signature_count) {
    pthread_mutex_lock(&progress_mutex);
    long seen = atomic_load(&verified);
    while (atomic_load(&verified) == seen && atomic_load(&next_signature) < signature_count)
      pthread_cond_wait(&progress, &progress_mutex);
    pthread_mutex_unlock(&progress_mutex);
    usleep(SWAP_IN_MS * 1000);
    kill(bridge, SIGUSR1);
    usleep(SWAP_OUT_MS * 1000);
    kill(bridge, SIGUSR2);
  }
  return NULL;
}

static int make_keys(CK_SESSION_HANDLE h)
{
  CK_BBOOL yes = CK_TRUE;
  for (size_t i = 0; i < MADE_KEYS; ++i) {
    key_pair *k = &keys[i];
    CK_MECHANISM m = {k->generate, NULL, 0};
    CK_ATTRIBUTE pub_t[] = {{CKA_TOKEN, &yes, 1}, {CKA_VERIFY, &yes, 1}};
    CK_ATTRIBUTE priv_t[] = {{CKA_TOKEN, &yes, 1},
                             {CKA_PRIVATE, &yes, 1},
                             {CKA_SIGN, &yes, 1},
                             {CKA_GOSTR3410_PARAMS, (void *)k->params, k->params_len}};
    CK_ULONG priv_n = k->params != NULL ? 4 : 3;
    CK_RV rv = p11->C_GenerateKeyPair(h, &m, pub_t, 2, priv_t, priv_n, &k->pub, &k->priv);
    if (rv != CKR_OK) {
      fprintf(stderr, "FAIL key pair %s: 0x%lx\n", k->name, (unsigned long)rv);
      return 0;
    }
  }
  return 1;
}

int main(int argc, char **argv)
{
  if (argc < 4 || argc > 5 || atol(argv[2]) <= 0 || atoi(argv[3]) <= 0 || atoi(argv[3]) > MAX_THREADS ||
      (argc == 5 && strcmp(argv[4], "swaps") != 0)) {
    fprintf(stderr, "usage: %s MODULE COUNT THREADS (1..%d) [swaps]\n", argv[0], MAX_THREADS);
    return 2;
  }
  atomic_store(&swapping, argc == 5);
  signature_count = atol(argv[2]);
  int thread_count = atoi(argv[3]);
  const char *pin = getenv("THREADS_PIN");
  void *lib = pin != NULL ? load_module_on_token(argv[1], &p11, &slot) : NULL;
  if (lib == NULL)
    return 1;
  CK_SESSION_HANDLE h = 0;
  CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &h);
  if (rv == CKR_OK)
    rv = p11->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin));
  if (rv != CKR_OK) {
    fprintf(stderr, "FAIL session and login: 0x%lx\n", (unsigned long)rv);
    return 1;
  }
  key_pair issued[4];
  size_t issued_count = find_keys(h, issued, 4);
  if (!make_keys(h))
    return 1;
  for (size_t i = 0; i < issued_count; ++i)
    keys[key_count++] = issued[i];
  printf("     %zu key pairs\n", key_count);

  pthread_t threads[MAX_THREADS], swaps;
  for (int i = 0; i < thread_count; ++i)
    pthread_create(&threads[i], NULL, signer, NULL);
  if (swapping)
    pthread_create(&swaps, NULL, swapper, NULL);
  for (int i = 0; i < thread_count; ++i)
    pthread_join(threads[i], NULL);
  pthread_mutex_lock(&progress_mutex);
  pthread_cond_broadcast(&progress); /* the run is over: the swapper stops waiting */
  pthread_mutex_unlock(&progress_mutex);
  if (swapping)
    pthread_join(swaps, NULL);
  p11->C_CloseSession(h);
  p11->C_Finalize(NULL);
  dlclose(lib);
  if (atomic_load(&failures) != 0)
    return 1;
  if (swapping) {
    /* a run whose token was never back long enough to sign proves nothing */
    printf("%ld signatures verified, %ld lost to removals\n", atomic_load(&verified), atomic_load(&losses));
    if (atomic_load(&verified) < signature_count / 4) {
      fprintf(stderr, "FAIL too few signatures between the removals\n");
      return 1;
    }
    printf("ok   signatures on %d threads with the token pulled out and put back, each verified\n", thread_count);
    return 0;
  }
  printf("ok   %ld signatures on %d threads, each verified\n", signature_count, thread_count);
  return 0;
}
