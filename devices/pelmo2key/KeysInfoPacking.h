#pragma once

#include "pki/asn1/ByteVector.h"

#include <string>

// The packed form of the applet's key-information documents: a fixed 10-byte gzip header (no name,
// time 0, operating system 0), then deflate data, around an XML text that passes checkXmlIntegrity.
namespace keysinfo
{

// Empty for an empty text or one failing the integrity test.
ByteVector packData(const std::string& text);
// Empty unless the fixed header, the gzip data and the integrity test all pass; the text then ends with
// one NUL.
std::string unpackData(const ByteVector& data);
// A structural test of the tags: brackets alternate, '/' only opens an end tag or closes an
// empty-element tag, and every element is closed. Text outside tags is not examined.
bool checkXmlIntegrity(const std::string& text);

} // namespace keysinfo
