#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tinyxml2.h>

// Navigation helpers of the XML-signature layer over tinyxml2 documents.
namespace xmldsig::xml {

// The XML library looks each attribute up among the element's earlier ones while it reads them, so a start
// tag with very many of them would cost time growing with their square: texts with more than this many
// in one start tag are refused before the library reads them.
inline constexpr std::size_t MAX_ATTRIBUTES = 256;

using Predicate = std::function<bool(const tinyxml2::XMLElement*, std::string_view)>;

// Parses with entities processed and whitespace preserved; unparsable text, a start tag with more than
// MAX_ATTRIBUTES attributes or a first node that is not an element raises XMLParseError. Returns the root
// element.
tinyxml2::XMLElement* load(tinyxml2::XMLDocument& document, std::string_view text);

// Depth-first search from the element itself, then each child in order. A missing start element raises
// XMLParseError when required; no match gives null.
tinyxml2::XMLElement* findElement(tinyxml2::XMLElement* start, const Predicate& predicate, std::string_view name,
                                  bool required);

bool checkName(const tinyxml2::XMLElement* element, std::string_view name);
bool checkId(const tinyxml2::XMLElement* element, std::string_view id);

// The first child element of that name; XMLParseError when the parent or the child is missing.
tinyxml2::XMLElement* requiredChild(tinyxml2::XMLElement* parent, const char* name);

// The element's text (its first child when that is text), or an attribute's value; empty when there is
// none. A missing element raises XMLParseError.
std::string value(const tinyxml2::XMLElement* element);
std::string value(const tinyxml2::XMLElement* element, const char* attribute);

// Position of each element's start tag in document order, as tinyxml2 numbers the elements.
std::vector<std::size_t> startTagPositions(std::string_view text);

// The element's number in document order below and including root (root being 0), as startTagPositions
// and elementExtent count; XMLParseError when it is not below root.
std::size_t documentIndex(const tinyxml2::XMLElement* root, const tinyxml2::XMLElement* element);

// Where the index-th element of the text lies: from the "<" of its start tag to just after its end tag
// (or its empty-element tag). XMLParseError when the text holds no such element or does not close it.
struct Extent {
    std::size_t begin;
    std::size_t end;
};
Extent elementExtent(std::string_view text, std::size_t index);

// Whether no start tag of the text holds more than MAX_ATTRIBUTES attributes; one pass, made before the
// XML library reads the text.
bool attributesWithinBound(std::string_view text);

}  // namespace xmldsig::xml
