#pragma once

#include <string_view>
#include <vector>

#include <tinyxml2.h>

#include "pki/asn1/ByteVector.h"
#include "pki/xmldsig/XmlSignature.h"

namespace xmldsig {

// The document bytes that each Reference of a signature covers: for an enveloping signature (the
// document's only element, with a ds:Object child) the text of the element after ds:SignatureValue (one
// item); for an enveloped one, per Reference, the document without the signature element, or the part of
// it that belongs to the element the URI names; else none. root and signature are the document's root
// and signature elements as the caller already parsed them from the same text.
std::vector<ReferencedBytes> referencedData(std::string_view document, tinyxml2::XMLElement* root,
                                            tinyxml2::XMLElement* signature, const SignedInfo& signedInfo);

}  // namespace xmldsig
