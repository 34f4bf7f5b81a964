/* Key renewal through the real PC/SC service, as a bank client renews a user's key: generate a key
 * pair on the token, sign with it and check the signature, destroy it; ROUNDS times in each of
 * PROCESSES processes at once. The token comes with every key slot spent (a deactivated key file in
 * each, as 110 earlier renewals leave it): every generation must still succeed, and with one process
 * none may take much longer than the first. The card keeps one login for every application on it: a
 * process that ends logs the others out, and they log in again as their users would, then renew
 * again. Then the token is wiped (C_InitToken) and a new key pair must be generated and used on it.
 *
 * usage: key_renewal_client MODULE ROUNDS PROCESSES     (the PIN text in THREADS_PIN) */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "module/src/p11.h"

#define MAX_PROCESSES 8
#define MAX_ROUNDS 200

static CK_FUNCTION_LIST_PTR p11;
static const char *pin;

static long now_ms(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

/* Set when a call was refused because another process's end logged the token out. */
static int login_lost;

static int failed(const char *what, CK_RV rv)
{
  if (rv == CKR_USER_NOT_LOGGED_IN && login_lost >= 0) {
    login_lost = 1;
    return 0;
  }
  fprintf(stderr, "FAIL [%d] %s: 0x%lx\n", (int)getpid(), what, (unsigned long)rv);
  return 0;
}

/* Loads and initialises the module, finds the token's slot. */
static int start(const char *module, CK_SLOT_ID *slot)
{
  void *lib = dlopen(module, RTLD_NOW | RTLD_LOCAL);
  CK_C_GetFunctionList get_list = lib != NULL ? (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList") : NULL;
  if (get_list == NULL || get_list(&p11) != CKR_OK || p11->C_Initialize(NULL) != CKR_OK)
    return failed("the module did not load and initialise", 0);
  CK_SLOT_ID present[8];
  CK_ULONG count = 8;
  CK_RV rv = p11->C_GetSlotList(CK_TRUE, present, &count);
  if (rv != CKR_OK || count == 0)
    return failed("no token slot", rv);
  *slot = present[0];
  return 1;
}

static int user_session(CK_SLOT_ID slot, CK_SESSION_HANDLE *h)
{
  CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, h);
  if (rv == CKR_OK)
    rv = p11->C_Login(*h, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin));
  return rv == CKR_OK ? 1 : failed("session and login", rv);
}

/* One renewal: a new signing key pair, a signature checked with its public key, both keys destroyed.
 * *took gets the generation's time in ms. */
static int renew(CK_SESSION_HANDLE h, int round, long *took)
{
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE pub_t[] = {{CKA_TOKEN, &yes, 1}};
  CK_ATTRIBUTE priv_t[] = {{CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1}};
  CK_MECHANISM pair = {CKM_GOSTR3410_KEY_PAIR_GEN, NULL, 0};
  CK_MECHANISM signing = {CKM_GOSTR3410_WITH_GOSTR3411, NULL, 0};
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  long began = now_ms();
  CK_RV rv = p11->C_GenerateKeyPair(h, &pair, pub_t, 1, priv_t, 3, &pub, &priv);
  *took = now_ms() - began;
  if (rv != CKR_OK)
    return failed("C_GenerateKeyPair", rv);
  CK_BYTE data[64], sig[64];
  CK_ULONG sig_len = sizeof sig;
  for (size_t i = 0; i < sizeof data; ++i)
    data[i] = (CK_BYTE)(round * 31 + (int)i + getpid());
  rv = p11->C_SignInit(h, &signing, priv);
  if (rv == CKR_OK)
    rv = p11->C_Sign(h, data, sizeof data, sig, &sig_len);
  if (rv != CKR_OK)
    return failed("signing with the new key", rv);
  rv = p11->C_VerifyInit(h, &signing, pub);
  if (rv == CKR_OK)
    rv = p11->C_Verify(h, data, sizeof data, sig, sig_len);
  if (rv != CKR_OK)
    return failed("the new key's signature against its public key", rv);
  rv = p11->C_DestroyObject(h, priv);
  if (rv == CKR_OK)
    rv = p11->C_DestroyObject(h, pub);
  return rv == CKR_OK ? 1 : failed("C_DestroyObject", rv);
}

static int compare_ms(const void *a, const void *b)
{
  long x = *(const long *)a, y = *(const long *)b;
  return (x > y) - (x < y);
}

/* The renewals of one process; with `timed`, no generation may take much longer than the early ones. */
static int renewals(const char *module, int rounds, int timed)
{
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE h = 0;
  /* alone on the token, a lost login is a failure like any other */
  login_lost = timed ? -1 : 0;
  if (!start(module, &slot) || !user_session(slot, &h))
    return 0;
  long took[MAX_ROUNDS];
  int logins_again = 0;
  for (int round = 0; round < rounds; ++round) {
    if (renew(h, round, &took[round]))
      continue;
    if (login_lost == 1 && logins_again < rounds) {
      login_lost = 0;
      logins_again++;
      CK_RV rv = p11->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin));
      if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
        round--;
        continue;
      }
      failed("the login made again", rv);
    }
    fprintf(stderr, "     in round %d\n", round);
    return 0;
  }
  p11->C_CloseSession(h);
  p11->C_Finalize(NULL);
  if (!timed)
    return 1;
  /* A generation costs the same whatever was destroyed before it: the slowest of the later half
   * stays within a few times the early median (a busy machine slows every round alike). */
  long early[5];
  memcpy(early, took, sizeof early);
  qsort(early, 5, sizeof early[0], compare_ms);
  long slowest = 0;
  for (int round = rounds / 2; round < rounds; ++round)
    slowest = took[round] > slowest ? took[round] : slowest;
  printf("     generation: early median %ld ms, slowest of the later half %ld ms\n", early[2], slowest);
  if (slowest > 4 * early[2] + 500) {
    fprintf(stderr, "FAIL generation slowed down from %ld ms to %ld ms\n", early[2], slowest);
    return 0;
  }
  return 1;
}

/* After the wipe the token holds no key and takes a new one. */
static int wipe_and_generate(const char *module)
{
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE h = 0;
  if (!start(module, &slot))
    return 0;
  CK_RV rv = p11->C_InitToken(slot, (CK_UTF8CHAR_PTR)pin, strlen(pin), NULL);
  if (rv != CKR_OK)
    return failed("C_InitToken", rv);
  if (!user_session(slot, &h))
    return 0;
  CK_OBJECT_CLASS private_key = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE by_class = {CKA_CLASS, &private_key, sizeof private_key};
  CK_OBJECT_HANDLE found[4];
  CK_ULONG count = 0;
  rv = p11->C_FindObjectsInit(h, &by_class, 1);
  if (rv == CKR_OK)
    rv = p11->C_FindObjects(h, found, 4, &count);
  if (rv == CKR_OK)
    rv = p11->C_FindObjectsFinal(h);
  if (rv != CKR_OK || count != 0)
    return failed("private keys left after the wipe (count in the code)", rv != CKR_OK ? rv : count);
  long took = 0;
  if (!renew(h, 0, &took))
    return 0;
  p11->C_CloseSession(h);
  p11->C_Finalize(NULL);
  return 1;
}

int main(int argc, char **argv)
{
  int rounds = argc == 4 ? atoi(argv[2]) : 0, processes = argc == 4 ? atoi(argv[3]) : 0;
  pin = getenv("THREADS_PIN");
  if (rounds < 10 || rounds > MAX_ROUNDS || processes < 1 || processes > MAX_PROCESSES || pin == NULL) {
    fprintf(stderr, "usage: %s MODULE ROUNDS (10..%d) PROCESSES (1..%d), the PIN in THREADS_PIN\n", argv[0],
            MAX_ROUNDS, MAX_PROCESSES);
    return 2;
  }
  /* Each process loads the module on its own, as separate applications do. */
  pid_t children[MAX_PROCESSES];
  for (int i = 0; i < processes; ++i) {
    children[i] = fork();
    if (children[i] == 0)
      _exit(renewals(argv[1], rounds, processes == 1) ? 0 : 1);
  }
  int failures = 0;
  for (int i = 0; i < processes; ++i) {
    int status = 0;
    if (children[i] < 0 || waitpid(children[i], &status, 0) != children[i] || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      failures++;
  }
  if (failures == 0 && !wipe_and_generate(argv[1]))
    failures++;
  if (failures != 0)
    return 1;
  printf("ok   %d renewals in each of %d processes on a spent token, then the wipe and a new key\n", rounds,
         processes);
  return 0;
}
