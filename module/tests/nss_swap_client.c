/* NSS with the module loaded as a browser loads it (modutil -add into DBDIR): signing threads log in,
 * find the token's key and sign; a thread waits for token events; the token is pulled and put back
 * (SIGUSR1 / SIGUSR2 to CARDSIM_BRIDGE_PID), and every thread must sign again on the token that came
 * back. At the end the event wait is cancelled as NSS does it (C_Finalize and C_Initialize) and must
 * return at once.
 *
 * usage: nss_swap_client DBDIR MODULE-NAME PIN */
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

#define SIGNERS 3
#define AFTER_SWAP_S 15
#define CANCEL_MAX_MS 3000

static const char *pin;
static PK11SlotInfo *token_slot;
static SECMODModule *module;
static atomic_int phase; /* 0: before the swap, 1: swapping, 2: put back */
static atomic_bool stop;
static atomic_int signed_after_swap[SIGNERS];
static atomic_int events;

static char *give_pin(PK11SlotInfo *slot, PRBool retry, void *arg)
{
  return retry ? NULL : PL_strdup(pin);
}

static long now_ms(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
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
    if (sign_once() == SECSuccess && at == 2)
      atomic_fetch_add(&signed_after_swap[index], 1);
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

static void send_bridge(int sig)
{
  const char *pid_text = getenv("CARDSIM_BRIDGE_PID");
  pid_t bridge = pid_text != NULL ? (pid_t)atol(pid_text) : 0;
  if (bridge > 0)
    kill(bridge, sig);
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

int main(int argc, char **argv)
{
  if (argc != 4) {
    fprintf(stderr, "usage: %s DBDIR MODULE-NAME PIN\n", argv[0]);
    return 2;
  }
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
  long deadline = now_ms() + AFTER_SWAP_S * 1000L;
  int all = 0;
  while (!all && now_ms() < deadline) {
    all = 1;
    for (int i = 0; i < SIGNERS; ++i)
      all &= atomic_load(&signed_after_swap[i]) > 0;
    if (!all)
      usleep(50000);
  }
  atomic_store(&stop, true);
  for (int i = 0; i < SIGNERS; ++i) {
    pthread_join(signers[i], NULL);
    printf("signer %d: %d signatures after the swap\n", i, atomic_load(&signed_after_swap[i]));
  }
  if (!all) {
    fprintf(stderr, "FAIL a signing thread never signed again within %d s of the token's return\n", AFTER_SWAP_S);
    failures++;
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
    printf("ok   NSS signed again after the swap\n");
  return failures == 0 ? 0 : 1;
}
