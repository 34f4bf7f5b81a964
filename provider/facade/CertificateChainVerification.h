#pragma once

#include "pki/asn1/ByteVector.h"

#include <vector>

// Verifies a certificate chain (PEM or DER certificates, the one to check first) against trusted
// certificates and revocation lists (DER) in the system's own module, on its software slot, with
// session objects that go with the call. A failure names the index at which the module stopped:
// VerifyCertDecodeError, VerifyCertValidityError, VerifyCertSignatureError, VerifyCertCrlDecodeError,
// VerifyCertRevokedError, VerifyCertMissedError; any other answer of the module is a pkcs11::Exception.
void verifyCertificateChain(const std::vector<ByteVector>& chain, const std::vector<ByteVector>& trusted,
                            const std::vector<ByteVector>& crls);
