#pragma once

#include "base/l10n/CatalogueError.h"
#include "base/l10n/Localization.h"

namespace asn1 {
// Texts of the ASN.1 layer ("ASN1-..."): Russian in Windows-1251, English.
const Localization& localization();
}  // namespace asn1

// Raised for every item that cannot be read: wrong tag, bad or truncated length, malformed content.
// The text follows the language current when what() is called.
class Asn1DecodingError : public qs::CatalogueError {
public:
    Asn1DecodingError() noexcept : CatalogueError(asn1::localization(), "ASN1-001001") {}
};
