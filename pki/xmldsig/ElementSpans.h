#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "pki/xmldsig/XmlReading.h"

// Where the bytes of elements named by their Id lie in a document's stripped text (the text without the
// signature element). The element is the one whose Id ("Id", "xml:id", "ID" or "id") is the URI's
// fragment, outside the signature; the bytes start just after "<name" of its start tag and run for as
// many bytes as the position of its own end tag in the stripped text, cut at the end of that text (the
// bytes the banks' servers compute for the documents they sign). No element with that Id, or one written
// as an empty-element tag, is XMLParseError; an Id that more than one element carries, or a prefix of the
// element or of anything inside it bound outside its bytes, is UnboundSignature.
namespace xmldsig
{

// Offset and length in the stripped text of the bytes that each URI covers, in the order of the URIs.
// `signature` is the signature element, cut out of the text to give the stripped text.
std::vector<std::pair<std::size_t, std::size_t>> elementSpans(const xml::Document& document,
                                                              std::size_t signature, std::size_t strippedSize,
                                                              const std::vector<std::string>& uris);

// Whether one of the element's attributes "Id", "xml:id", "ID" and "id" has that value.
bool carriesId(const xml::Element& element, const std::string& id);

// The part of a Reference URI that names an element: after the first "#", or the whole URI without one.
std::string fragmentOf(const std::string& uri);

} // namespace xmldsig
