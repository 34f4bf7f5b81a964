#pragma once

#include <string_view>
#include <vector>

#include <tinyxml2.h>

#include "pki/asn1/ByteVector.h"
#include "pki/xmldsig/XmlSignature.h"

namespace xmldsig {

// The document bytes that each Reference of a signature covers: for an enveloping signature the text
// of the element after ds:SignatureValue (one item); for an enveloped one, per Reference, the document
// without the ds:Signature span, or the part of it that belongs to the element the URI names; else none.
// root is the document's root element as the caller already parsed it from the same text.
std::vector<ReferencedBytes> referencedData(std::string_view document, tinyxml2::XMLElement* root,
                                            const SignedInfo& signedInfo,
                                            const tinyxml2::XMLElement* afterSignatureValue);

}  // namespace xmldsig
