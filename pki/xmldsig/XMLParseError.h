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

// A well-formed signature whose signed bytes do not hold all that a reader takes as the signed content:
// an Id that more than one element carries, a prefix of the signed element bound outside its bytes, an
// enveloping signature whose data is not the one ds:Object it names or holds more than character data.
// Verifying answers false; signing refuses it with the text of XMLParseError.
class UnboundSignature : public XMLParseError
{
};

}  // namespace xmldsig
