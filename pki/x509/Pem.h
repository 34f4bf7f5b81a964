#pragma once

#include <string>
#include <string_view>

#include "pki/asn1/ByteVector.h"

namespace cert {
inline const std::string BEGIN_CERTIFICATE = "-----BEGIN CERTIFICATE-----";
inline const std::string END_CERTIFICATE = "-----END CERTIFICATE-----";

bool isPemFormat(const ByteVector& data);
// True when the certificate's notAfter lies before the present second.
bool hasExpired(const ByteVector& certificate);
}  // namespace cert

namespace crl {
inline const std::string BEGIN_CRL = "-----BEGIN X509 CRL-----";
inline const std::string END_CRL = "-----END X509 CRL-----";

bool isPemFormat(const ByteVector& data);
ByteVector pem_to_x509(const ByteVector& data);
}  // namespace crl

namespace conv {
ByteVector pem_to_x509(const ByteVector& data);
// PEM text of a DER certificate in lines of 64 characters; PEM input comes back unchanged.
ByteVector x509_to_pem(const ByteVector& data);
}  // namespace conv

namespace pem {
bool contains(const ByteVector& data, std::string_view marker);
// Decodes the Base64 text from the end of the first BEGIN marker up to the last endLength
// characters (where the END marker stands), after removing every line feed and carriage return.
ByteVector body(const ByteVector& data, std::string_view beginMarker, std::size_t endLength);
}  // namespace pem
