#pragma once

#include "crypto/gost/Gost3410EC.h"

#include "modcrypto/ecp.h"
#include "modcrypto/gfp.h"

namespace icrypto {

// A point's window table (width 5) with its digit buffer, in the descriptor the shared scalar
// multiplication takes.
struct PointTable {
    ecp_precomp_t pre;
    uint32_t x[8];
    uint32_t y[8];
};

struct gost3410ec_ctx {
    uint32_t tag;
    ecp_ctx_t curve;        // arithmetic of the curve copy below
    gfp_ctx_t order;        // arithmetic modulo q (plain residues)
    prng_ctx* prng;         // the context's own generator, or none
    gost3410ec_params curveCopy;
    uint32_t d[8];          // private key; zero unless signing
    PointTable basePoint;   // allocated with the context
    PointTable* publicKey;  // allocated on the first verification initialisation
    uint32_t signReady;
    uint32_t verifyReady;
};

// Curve and order arithmetic and the base-point table for the record, kept when the context was
// ready before and its curve copy equals the record. 0 or the table's error code.
int prepareCurve(gost3410ec_ctx* ctx, const gost3410ec_params* params, bool wasReady);
// Allocates the public-key table when absent and fills it for (x, y). 0, 1 or the table's code.
int preparePublicKeyTable(gost3410ec_ctx* ctx, const uint32_t x[8], const uint32_t y[8]);
void freePublicKey(gost3410ec_ctx* ctx);
// Drops what a failed initialisation must not leave behind.
void resetContext(gost3410ec_ctx* ctx);
// Validates an optional precomputation record against the point of a table and, for a record
// with teeth, puts its comb into the table's descriptor for one call.
int useCombFor(const gost3410ec_precomp* record, PointTable* table);
void dropComb(PointTable* table);
// hash mod q; 0 becomes 1.
void hashToScalar(const gost3410ec_ctx* ctx, const uint8_t hash[32], uint32_t e[8]);
// x mod q.
void reduceModOrder(const gost3410ec_ctx* ctx, const uint32_t x[8], uint32_t out[8]);

} // namespace icrypto
