#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <tinyxml2.h>

// Navigation helpers of the XML-signature layer over tinyxml2 documents.
namespace xmldsig::xml {

using Predicate = std::function<bool(const tinyxml2::XMLElement*, std::string_view)>;

// Parses with entities processed and whitespace preserved; unparsable text or a first node that is not
// an element raises XMLParseError. Returns the root element.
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

}  // namespace xmldsig::xml
