#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "pki/asn1/ByteVector.h"
#include "pki/xmldsig/XmlReading.h"
#include "pki/xmldsig/XmlSignature.h"

namespace xmldsig
{

// The document bytes that each Reference of a signature covers: for an enveloping signature (the
// document's root, with a ds:Object child) the character data of the one ds:Object, which must follow
// ds:SignatureValue and be the object its References name (one item); for an enveloped one, per Reference,
// the text without the signature element, or the part of it that belongs to the element the URI names;
// else none. document is the reading of text; signature is the index of its signature element.
std::vector<ReferencedBytes> referencedData(std::string_view text, const xml::Document& document,
                                            std::size_t signature, const SignedInfo& signedInfo);

} // namespace xmldsig
