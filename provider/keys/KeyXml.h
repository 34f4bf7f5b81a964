#pragma once

#include "pki/asn1/ByteVector.h"

#include <map>
#include <string>
#include <string_view>

namespace tinyxml2
{
class XMLDocument;
class XMLElement;
class XMLNode;
} // namespace tinyxml2

// Helpers of the older XML key-description format.

// Every attribute of the element by name (a repeated name keeps the last value); empty for null.
std::map<std::string, std::string> getXMLAttributes(const tinyxml2::XMLElement* element);

// Appends <param VALUE="..." NAME="..."/> to the parent: the bytes as upper-case hexadecimal, or the text.
void addParamToXml(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* parent, std::string_view name,
                   const ByteVector& value);
void addParamToXml(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* parent, std::string_view name,
                   std::string_view value);

// Parses the bytes into the document; XMLParseError when they are no XML.
void binaryToXml(const ByteVector& data, tinyxml2::XMLDocument& document);
// A deep copy of the node, owned by the document.
tinyxml2::XMLNode* recursiveCopyXml(const tinyxml2::XMLNode* node, tinyxml2::XMLDocument& document);
// Parses the bytes and appends a copy of their first element to the document's first element
// (XMLParseError when either is missing).
void addDataToXml(const ByteVector& data, tinyxml2::XMLDocument& document);
