#pragma once

// X.509 certificates as OpenSSL holds them.

#include "platform/csp/core/Der.h"
#include "platform/csp/core/OpenSsl.h"

#include <openssl/x509.h>

#include <memory>

namespace csp
{

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The one DER certificate the bytes hold, with nothing after it; CspError(CRYPT_E_ASN1_BADTAG)
// otherwise. OpenSSL decodes the public key with the certificate: a GOST key needs gostEngine()
// to have been called before.
X509Ptr decodeCertificate(der::View encoded);

} // namespace csp
