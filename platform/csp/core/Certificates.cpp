/*
 * Turns DER bytes into an owned OpenSSL certificate, or throws when they are not exactly one.
 */
#include "platform/csp/core/Certificates.h"

#include "platform/csp/core/CspError.h"

namespace csp
{

X509Ptr decodeCertificate(der::View encoded)
{
    const unsigned char* cursor = encoded.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(encoded.size())));
    // d2i_X509 moves the cursor past what it parsed, so a cursor short of the end means trailing
    // bytes.
    if (!certificate || cursor != encoded.data() + encoded.size())
        openSslFailure(CRYPT_E_ASN1_BADTAG);
    return certificate;
}

} // namespace csp
