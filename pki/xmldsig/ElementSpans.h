#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Where the bytes of elements named by their Id lie in a document's text (the text without the
// signature span), found for all the References of a signature in one reading of the text:
// the element is the first in document order whose "Id" is the URI's fragment; the bytes start just
// after "<name" at the first occurrence of "<name" and run for as many bytes as the position of the
// first "</name>", cut at the end of the text. The banks' servers compute the same bytes, so the rule
// stays; a text in which that first occurrence is not this element's start tag, or the end tag does not
// follow it, is refused (XMLParseError) so that no other element can stand in for it.
namespace xmldsig {

// Offset and length in the text of the bytes that each URI covers, in the order of the URIs.
std::vector<std::pair<std::size_t, std::size_t>> elementSpans(const std::string& text,
                                                              const std::vector<std::string>& uris);

}  // namespace xmldsig
