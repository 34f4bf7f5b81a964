#pragma once

// CMS enveloped data with GOST R 34.10 key transport, in the form OpenSSL's GOST engine writes and
// reads: the content in GOST 28147-89 CFB with CryptoPro key meshing, under a random key and IV;
// for each recipient, named by issuer and serial number, an ephemeral key, an 8-byte UKM, the VKO
// key agreement and the CryptoPro key wrap with its MAC. OpenSSL's CMS functions and the engine do
// the work; nothing here is crypto of our own.

#include "platform/csp/core/Certificates.h"

#include <openssl/cms.h>

#include <vector>

namespace csp
{

struct CmsFree {
    void operator()(CMS_ContentInfo* message) const { CMS_ContentInfo_free(message); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// One message of the content to the recipients (DER certificates with GOST R 34.10-2001 or 2012
// keys). CspError(CRYPT_E_UNKNOWN_ALGO) for a recipient with another kind of key,
// NTE_BAD_PUBLIC_KEY for a GOST key that cannot be used, CRYPT_E_ASN1_BADTAG for a certificate
// that does not decode.
der::Bytes envelopeContent(const std::vector<der::Bytes>& recipients, der::View content);

class EnvelopedMessage
{
  public:
    // CspError(CRYPT_E_ASN1_BADTAG) for bytes that are not one CMS message,
    // CRYPT_E_UNEXPECTED_MSG_TYPE for another kind of message, CRYPT_E_UNKNOWN_ALGO for content
    // not encrypted with GOST 28147-89, NTE_BAD_DATA for a message without its encrypted content.
    explicit EnvelopedMessage(der::View encoded);

    // The content is as long as its encryption: CFB needs no padding.
    std::size_t contentLength() const;
    bool hasKeyTransportRecipient() const;
    bool namesRecipient(X509* certificate) const;
    // The content, for the recipient of the certificate with its private key; CspError(NTE_BAD_DATA)
    // when the content key does not unwrap (wrong key, a MAC that does not match, an ephemeral
    // key off its curve) or the content does not decrypt.
    der::Bytes open(EVP_PKEY* key, X509* certificate);

  private:
    CmsPtr message_;
};

} // namespace csp
