/* A holder and a renewer, two processes on one token through the real PC/SC service, as a certificate
 * manager beside a bank client: the holder makes an object and lists the token's objects; the renewer
 * (another process, its own load of the module) destroys that object and makes a new one, which takes
 * the same key slot or data file, and ends, which logs the card out. The holder then finds the old
 * object by its id as it had listed it and destroys it or changes its label, logging in again when the
 * card asks for it: the call must answer that the handle is invalid (never CKR_OK), and the renewer's
 * new object must still be on the token as it was made (a new key still signs). With `third`, a third
 * process logs in and lists the token while the holder acts (the card's login is shared).
 *
 * usage: renewal_holder_client MODULE key|data destroy|relabel [third]   (the PIN text in THREADS_PIN)
 *        renewal_holder_client MODULE renew key|data                     (the renewer, started by the holder)
 *        renewal_holder_client MODULE list                               (the third process) */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "module/src/p11.h"
#include "module/tests/client_support.h"

static CK_FUNCTION_LIST_PTR p11;
static const char *pin;
static const char OLD_ID[] = "old-id", NEW_ID[] = "new-id";

static int failed(const char *what, CK_RV rv)
{
  fprintf(stderr, "FAIL [%d] %s: 0x%lx\n", (int)getpid(), what, (unsigned long)rv);
  return 0;
}

static int user_session(CK_SLOT_ID slot, CK_SESSION_HANDLE *h)
{
  CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, h);
  if (rv == CKR_OK)
    rv = p11->C_Login(*h, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin));
  return rv == CKR_OK ? 1 : failed("session and login", rv);
}

/* The handles of the objects whose CKA_ID is `id` (all objects with NULL); -1 when the search failed. */
static long find_by_id(CK_SESSION_HANDLE h, const char *id, CK_OBJECT_HANDLE *found, CK_ULONG max)
{
  CK_ATTRIBUTE t = {CKA_ID, (void *)id, id != NULL ? strlen(id) : 0};
  CK_ULONG count = 0;
  CK_RV rv = p11->C_FindObjectsInit(h, id != NULL ? &t : NULL, id != NULL ? 1 : 0);
  if (rv == CKR_OK)
    rv = p11->C_FindObjects(h, found, max, &count);
  if (rv == CKR_OK)
    rv = p11->C_FindObjectsFinal(h);
  if (rv != CKR_OK) {
    failed("search", rv);
    return -1;
  }
  return (long)count;
}

/* A signing key pair, or a private data object, named by `id`. */
static int make(CK_SESSION_HANDLE h, int key, const char *id)
{
  CK_BBOOL yes = CK_TRUE;
  CK_RV rv;
  if (key) {
    CK_ATTRIBUTE pub_t[] = {{CKA_TOKEN, &yes, 1}, {CKA_ID, (void *)id, strlen(id)}};
    CK_ATTRIBUTE priv_t[] = {
        {CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_ID, (void *)id, strlen(id)}};
    CK_MECHANISM pair = {CKM_GOSTR3410_KEY_PAIR_GEN, NULL, 0};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    rv = p11->C_GenerateKeyPair(h, &pair, pub_t, 2, priv_t, 4, &pub, &priv);
  } else {
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &data, sizeof data},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_PRIVATE, &yes, 1},
                        {CKA_ID, (void *)id, strlen(id)},
                        {CKA_LABEL, (void *)id, strlen(id)},
                        {CKA_VALUE, (void *)id, strlen(id)}};
    CK_OBJECT_HANDLE o = 0;
    rv = p11->C_CreateObject(h, t, 6, &o);
  }
  return rv == CKR_OK ? 1 : failed(key ? "C_GenerateKeyPair" : "C_CreateObject", rv);
}

static int destroy_all(CK_SESSION_HANDLE h, const char *id)
{
  CK_OBJECT_HANDLE found[8];
  long count = find_by_id(h, id, found, 8);
  for (long i = 0; i < count; ++i) {
    CK_RV rv = p11->C_DestroyObject(h, found[i]);
    if (rv != CKR_OK)
      return failed("C_DestroyObject", rv);
  }
  return count >= 0;
}

/* The renewer: the old object goes, a new one comes; the module's end logs the card out. */
static int renew(CK_SLOT_ID slot, int key)
{
  CK_SESSION_HANDLE h = 0;
  if (!user_session(slot, &h) || !destroy_all(h, OLD_ID) || !make(h, key, NEW_ID))
    return 0;
  p11->C_CloseSession(h);
  p11->C_Finalize(NULL);
  return 1;
}

/* The third process: a login and a listing of its own. */
static int list(CK_SLOT_ID slot)
{
  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE found[16];
  if (!user_session(slot, &h) || find_by_id(h, NULL, found, 16) < 0)
    return 0;
  p11->C_CloseSession(h);
  p11->C_Finalize(NULL);
  return 1;
}

/* Runs this program again as another process and waits for it (at most a minute). */
static int run_other(const char *self, const char *module, const char *role, const char *kind)
{
  pid_t child = fork();
  if (child == 0) {
    execl(self, self, module, role, kind, (char *)NULL);
    _exit(127);
  }
  int status = 0;
  for (long until = now_ms() + 60000; child > 0;) {
    pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child)
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : failed(role, (CK_RV)status);
    if (now_ms() > until) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return failed("the other process did not end within a minute", 0);
    }
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  return failed("fork", 0);
}

/* A call on the old handle: CKR_USER_NOT_LOGGED_IN once at most (then a login), never CKR_OK. */
static CK_RV act(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE old, int destroy)
{
  char label[] = "relabelled";
  CK_ATTRIBUTE t = {CKA_LABEL, label, sizeof label - 1};
  CK_RV rv = CKR_OK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    rv = destroy ? p11->C_DestroyObject(h, old) : p11->C_SetAttributeValue(h, old, &t, 1);
    if (rv != CKR_USER_NOT_LOGGED_IN)
      break;
    CK_RV login = p11->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin));
    if (login != CKR_OK)
      return login;
  }
  return rv;
}

/* The new object as a new session of the holder finds it: there, named as made, a key that signs. */
static int new_object_whole(CK_SLOT_ID slot, int key)
{
  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE found[8];
  if (!user_session(slot, &h))
    return 0;
  long count = find_by_id(h, NEW_ID, found, 8);
  if (count != (key ? 2 : 1))
    return failed("the renewer's new object is not whole on the token (objects found in the code)", (CK_RV)count);
  char label[32] = {0};
  CK_ATTRIBUTE t = {CKA_LABEL, label, sizeof label};
  for (long i = 0; i < count; ++i) {
    t.ulValueLen = sizeof label;
    if (p11->C_GetAttributeValue(h, found[i], &t, 1) == CKR_OK && t.ulValueLen == 10 &&
        !memcmp(label, "relabelled", 10))
      return failed("the renewer's new object was relabelled", 0);
  }
  CK_OBJECT_CLASS private_key = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE by_class[] = {{CKA_CLASS, &private_key, sizeof private_key}, {CKA_ID, (void *)NEW_ID, strlen(NEW_ID)}};
  CK_OBJECT_HANDLE priv = 0;
  CK_ULONG n = 0;
  CK_RV rv = key ? p11->C_FindObjectsInit(h, by_class, 2) : CKR_OK;
  if (key && rv == CKR_OK)
    rv = p11->C_FindObjects(h, &priv, 1, &n);
  if (key && rv == CKR_OK)
    rv = p11->C_FindObjectsFinal(h);
  if (key && (rv != CKR_OK || n != 1))
    return failed("the new private key", rv);
  CK_MECHANISM signing = {CKM_GOSTR3410_WITH_GOSTR3411, NULL, 0};
  CK_BYTE data[32] = {1, 2, 3}, sig[64];
  CK_ULONG sig_len = sizeof sig;
  if (key) {
    rv = p11->C_SignInit(h, &signing, priv);
    if (rv == CKR_OK)
      rv = p11->C_Sign(h, data, sizeof data, sig, &sig_len);
    if (rv != CKR_OK)
      return failed("a signature with the new key", rv);
  }
  if (!destroy_all(h, NEW_ID))
    return 0;
  p11->C_CloseSession(h);
  return 1;
}

static int hold(const char *self, const char *module, CK_SLOT_ID slot, int key, int destroy, int third)
{
  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE listed[32], old[8];
  if (!user_session(slot, &h) || !make(h, key, OLD_ID) || find_by_id(h, NULL, listed, 32) < 0)
    return 0;
  if (!run_other(self, module, "renew", key ? "key" : "data"))
    return 0;
  if (third && !run_other(self, module, "list", "-"))
    return 0;
  /* the old object, as the holder's loaded objects still name it */
  long count = find_by_id(h, OLD_ID, old, 8);
  if (count < 0)
    return 0;
  for (long i = 0; i < count; ++i) {
    CK_RV rv = act(h, old[i], destroy);
    if (rv == CKR_OK)
      return failed(destroy ? "C_DestroyObject of the old object answered CKR_OK"
                            : "C_SetAttributeValue of the old "
                              "object answered CKR_OK",
                    rv);
    if (rv != CKR_OBJECT_HANDLE_INVALID)
      return failed("the old handle's call", rv);
  }
  p11->C_CloseSession(h);
  return new_object_whole(slot, key);
}

int main(int argc, char **argv)
{
  pin = getenv("THREADS_PIN");
  if (argc < 3 || pin == NULL) {
    fprintf(stderr, "usage: %s MODULE key|data destroy|relabel [third], the PIN in THREADS_PIN\n", argv[0]);
    return 2;
  }
  alarm(170);
  CK_SLOT_ID slot = 0;
  if (load_module_on_token(argv[1], &p11, &slot) == NULL)
    return 1;
  if (strcmp(argv[2], "renew") == 0)
    return argc == 4 && renew(slot, strcmp(argv[3], "key") == 0) ? 0 : 1;
  if (strcmp(argv[2], "list") == 0)
    return list(slot) ? 0 : 1;
  if (argc < 4)
    return 2;
  int key = strcmp(argv[2], "key") == 0, destroy = strcmp(argv[3], "destroy") == 0;
  int third = argc == 5 && strcmp(argv[4], "third") == 0;
  int ok = hold(argv[0], argv[1], slot, key, destroy, third);
  p11->C_Finalize(NULL);
  if (!ok)
    return 1;
  printf("ok   the holder's old handle (%s, %s%s) reached nothing; the renewer's new object is whole\n", argv[2],
         argv[3], third ? ", a third process beside" : "");
  return 0;
}
