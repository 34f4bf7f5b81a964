/* Certificate chain verification as work done in steps: the certificates' and lists' DER is copied in
 * first, and each step then does a given number of units (decoding one certificate, checking one list,
 * one link of the chain). A caller may do other work between two steps: the work holds no session,
 * object or lock of the module. */
#ifndef DIDAVO_CERT_CHAINWORK_H
#define DIDAVO_CERT_CHAINWORK_H

#include <stddef.h>
#include <stdint.h>

#include "module/src/p11.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHAIN_INDEX_NONE ((CK_ULONG)-1)

typedef struct chain_work chain_work;

/* Work over chain_count chain and trusted_count trusted certificates and crl_count lists, whose DER the
 * caller gives next; NULL when memory runs out. */
chain_work *chain_work_new(CK_ULONG chain_count, CK_ULONG trusted_count, CK_ULONG crl_count);
/* Copies of the DER of chain certificate i, trusted certificate i and list i (an empty list is
 * skipped, as before). CKR_HOST_MEMORY when memory runs out. */
CK_RV chain_work_set_chain(chain_work *w, CK_ULONG i, const uint8_t *der, size_t len);
CK_RV chain_work_set_trusted(chain_work *w, CK_ULONG i, const uint8_t *der, size_t len);
CK_RV chain_work_set_crl(chain_work *w, CK_ULONG i, const uint8_t *der, size_t len);

/* Does at most units units. *done is set once the result is known: then the result is returned and
 * *fail_index holds the index of the certificate at which verification stopped (0 on success). Until
 * then CKR_OK with *done false. Steps after the end repeat the result. */
CK_RV chain_work_step(chain_work *w, CK_ULONG units, CK_BBOOL *done, CK_ULONG *fail_index);

void chain_work_free(chain_work *w);

#ifdef __cplusplus
}
#endif

#endif
