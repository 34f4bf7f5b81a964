#pragma once

#include "base/l10n/CatalogueError.h"
#include "base/l10n/Localization.h"

namespace xmldsig {

// The one text of the XML-signature layer, "CP-008054", under the key and with the texts of the crypto
// provider's catalogue, so that the provider can answer with it unchanged.
const Localization& localization();

// A signature or template that lacks an element, cannot be parsed, or whose referenced bytes cannot be
// located unambiguously. The text follows the language current when what() is called.
class XMLParseError : public qs::CatalogueError {
public:
    XMLParseError() noexcept : CatalogueError(localization(), "CP-008054") {}
};

}  // namespace xmldsig
