/* NSS with the module loaded as a browser loads it (modutil -add into DBDIR): signing threads log in,
 * find the token's key and sign; a thread waits for token events; the token is pulled and put back
 * (SIGUSR1 / SIGUSR2 to CARDSIM_BRIDGE_PID), and every thread must sign again on the token that came
 * back. At the end the event wait is cancelled as NSS does it (C_Finalize and C_Initialize) and must
 * return at once.
 * With "beside MODULE-FILE" the token stays in, and pkcs11-tool, another process, logs in on it and
 * ends a few times instead: its end logs the token out for every application (the card keeps one
 * login for all), and every signing thread must sign again after each of its runs.
 *
 * usage: nss_swap_client DBDIR MODULE-NAME PIN [beside MODULE-FILE] */
#include <nss.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <plstr.h>
#include <prinit.h>
#include <secerr.h>
#include <secmod.h>

#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "module/tests/client_support.h"

#define SIGNERS 3
#define AFTER_SWAP_S 15
#define BESIDE_ROUNDS 3
#define CANCEL_MAX_MS 3000

static const char *pin;
static PK11SlotInfo *token_slot;
static SECMODModule *module;
static atomic_int phase; /* 0: before the swap, 1: swapping, 2: put back (beside: 2 + the round) */
static atomic_bool stop;
static atomic_int signed_after_swap[SIGNERS];
static atomic_int last_round_signed[SIGNERS];
static atomic_int events;

static char *give_pin(PK11SlotInfo *slot, PRBool retry, void *arg)
{
  return retry ? NULL : PL_strdup(pin);
}

/* Logs in, takes the first private key of the token and signs a hash with it. */
static SECStatus sign_once(void)
{
  if (!PK11_IsPresent(token_slot) || PK11_Authenticate(token_slot, PR_TRUE, NULL) != SECSuccess)
    return SECFailure;
  SECKEYPrivateKeyList *keys = PK11_ListPrivKeysInSlot(token_slot, NULL, NULL);
  if (keys == NULL)
    return SECFailure;
  SECStatus rv = SECFailure;
  if (!PRIVKEY_LIST_END(PRIVKEY_LIST_HEAD(keys), keys)) {
    unsigned char hash_bytes[32], sig_bytes[128];
    for (int i = 0; i < 32; ++i)
      hash_bytes[i] = (unsigned char)(i + 1);
    SECItem hash = {siBuffer, hash_bytes, sizeof hash_bytes};
    SECItem sig = {siBuffer, sig_bytes, sizeof sig_bytes};
    rv = PK11_SignWithMechanism(PRIVKEY_LIST_HEAD(keys)->key, CKM_GOSTR3410, NULL, &sig, &hash);
    if (rv == SECSuccess && sig.len != 64)
      rv = SECFailure;
  }
  SECKEY_DestroyPrivateKeyList(keys);
  return rv;
}

static void *signer(void *arg)
{
  int index = (int)(intptr_t)arg;
  while (!atomic_load(&stop)) {
    int at = atomic_load(&phase);
    if (sign_once() == SECSuccess && at >= 2) {
      atomic_fetch_add(&signed_after_swap[index], 1);
      atomic_store(&last_round_signed[index], at);
    }
    usleep(20000);
  }
  return NULL;
}

static void *event_waiter(void *arg)
{
  for (;;) {
    PK11SlotInfo *slot = SECMOD_WaitForAnyTokenEvent(module, 0, 0);
    if (slot == NULL)
      return NULL; /* cancelled (or the module cannot wait) */
    atomic_fetch_add(&events, 1);
    PK11_FreeSlot(slot);
  }
}

/* Waits until NSS sees the token present (or gone); false after 20 s. */
static int await_presence(PRBool present)
{
  for (int i = 0; i < 400; ++i) {
    if (PK11_IsPresent(token_slot) == present)
      return 1;
    usleep(50000);
  }
  return 0;
}

/* Waits until every signing thread has signed in the current phase; false after AFTER_SWAP_S. */
static int all_signed_in_phase(void)
{
  long deadline = now_ms() + AFTER_SWAP_S * 1000L;
  int at = atomic_load(&phase);
  for (;;) {
    int all = 1;
    for (int i = 0; i < SIGNERS; ++i)
      all &= atomic_load(&last_round_signed[i]) == at;
    if (all)
      return 1;
    if (now_ms() > deadline)
      return 0;
    usleep(50000);
  }
}

/* The token pulled and put back; the signers must sign on the token that came back. */
static int swap_token(void)
{
  int failures = 0;
  atomic_store(&phase, 1);
  send_bridge(SIGUSR1);
  if (!await_presence(PR_FALSE)) {
    fprintf(stderr, "FAIL NSS never saw the token go\n");
    failures++;
  }
  send_bridge(SIGUSR2);
  if (!await_presence(PR_TRUE)) {
    fprintf(stderr, "FAIL NSS never saw the token come back\n");
    failures++;
  }
  atomic_store(&phase, 2);
  if (!all_signed_in_phase()) {
    fprintf(stderr, "FAIL a signing thread never signed again within %d s of the token's return\n", AFTER_SWAP_S);
    failures++;
  }
  return failures;
}

/* pkcs11-tool logs in on the token and ends (which logs the token out); the signers must sign again. */
static int beside_other_process(const char *module_file)
{
  int failures = 0;
  for (int round = 0; round < BESIDE_ROUNDS; ++round) {
    char command[1024];
    snprintf(command, sizeof command, "pkcs11-tool --module '%s' --login --pin '%s' --list-objects >/dev/null",
             module_file, pin);
    if (system(command) != 0) {
      fprintf(stderr, "FAIL pkcs11-tool beside NSS\n");
      return failures + 1;
    }
    atomic_store(&phase, 2 + round);
    if (!all_signed_in_phase()) {
      fprintf(stderr, "FAIL a signing thread never signed again within %d s after pkcs11-tool's run %d\n",
              AFTER_SWAP_S, round);
      failures++;
    }
  }
  return failures;
}

int main(int argc, char **argv)
{
  if ((argc != 4 && argc != 6) || (argc == 6 && strcmp(argv[4], "beside") != 0)) {
    fprintf(stderr, "usage: %s DBDIR MODULE-NAME PIN [beside MODULE-FILE]\n", argv[0]);
    return 2;
  }
  const char *beside = argc == 6 ? argv[5] : NULL;
  pin = argv[3];
  if (NSS_Initialize(argv[1], "", "", SECMOD_DB, 0) != SECSuccess) {
    fprintf(stderr, "NSS_Initialize failed: %d\n", PORT_GetError());
    return 1;
  }
  PK11_SetPasswordFunc(give_pin);
  module = SECMOD_FindModule(argv[2]);
  for (int i = 0; module != NULL && i < module->slotCount && token_slot == NULL; ++i)
    if (PK11_IsPresent(module->slots[i]) && PK11_GetTokenName(module->slots[i])[0] != '\0' &&
        !PK11_IsInternal(module->slots[i]) && PK11_IsHW(module->slots[i]))
      token_slot = PK11_ReferenceSlot(module->slots[i]);
  int failures = 0;
  if (token_slot == NULL) {
    fprintf(stderr, "FAIL no token slot in module %s\n", argv[2]);
    return 1;
  }
  printf("token slot: %s, removable: %d\n", PK11_GetSlotName(token_slot), PK11_IsRemovable(token_slot));
  if (sign_once() != SECSuccess) {
    fprintf(stderr, "FAIL no signature before the swap: %d\n", PORT_GetError());
    return 1;
  }
  pthread_t signers[SIGNERS], waiter;
  pthread_create(&waiter, NULL, event_waiter, NULL);
  for (int i = 0; i < SIGNERS; ++i)
    pthread_create(&signers[i], NULL, signer, (void *)(intptr_t)i);
  usleep(500000);

  failures += beside != NULL ? beside_other_process(beside) : swap_token();
  atomic_store(&stop, true);
  for (int i = 0; i < SIGNERS; ++i) {
    pthread_join(signers[i], NULL);
    printf("signer %d: %d signatures after the swap\n", i, atomic_load(&signed_after_swap[i]));
  }
  if (sign_once() != SECSuccess) {
    fprintf(stderr, "FAIL a new login and signature after the swap: %d\n", PORT_GetError());
    failures++;
  }

  /* NSS ends an event wait by finalising and initialising the module. */
  long cancelled_at = now_ms();
  if (SECMOD_CancelWait(module) != SECSuccess) {
    fprintf(stderr, "FAIL SECMOD_CancelWait: %d\n", PORT_GetError());
    failures++;
  }
  pthread_join(waiter, NULL);
  long cancel_ms = now_ms() - cancelled_at;
  printf("token events seen: %d; the event wait ended %ld ms after its cancel\n", atomic_load(&events), cancel_ms);
  if (cancel_ms > CANCEL_MAX_MS) {
    fprintf(stderr, "FAIL the event wait went on %ld ms after its cancel\n", cancel_ms);
    failures++;
  }
  PK11_FreeSlot(token_slot);
  SECMOD_DestroyModule(module);
  if (NSS_Shutdown() != SECSuccess)
    fprintf(stderr, "NSS_Shutdown: %d (objects still referenced)\n", PORT_GetError());
  if (failures == 0)
    printf("ok   NSS signed again after %s\n", beside != NULL ? "each run of pkcs11-tool" : "the swap");
  return failures == 0 ? 0 : 1;
}
