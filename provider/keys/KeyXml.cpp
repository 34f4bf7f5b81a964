/*
 * Builds and merges XML key descriptions with tinyxml2. Byte values become hexadecimal text and
 * then take the same path as plain text, while merging parses the bytes into a temporary document
 * and clones its root under the caller's root.
 */
#include "provider/keys/KeyXml.h"

#include "base/text/Hex.h"
#include "provider/errors/ProviderErrors.h"

#include <tinyxml2.h>

std::map<std::string, std::string> getXMLAttributes(const tinyxml2::XMLElement* element)
{
    std::map<std::string, std::string> attributes;
    if (element == nullptr)
        return attributes;
    for (auto* attribute = element->FirstAttribute(); attribute != nullptr; attribute = attribute->Next())
        attributes[attribute->Name()] = attribute->Value();
    return attributes;
}

void addParamToXml(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* parent, std::string_view name,
                   std::string_view value)
{
    tinyxml2::XMLElement* param = document.NewElement("param");
    // The view need not end in a zero byte, so it is copied to a string first; SetAttribute keeps
    // its own copy.
    param->SetAttribute("VALUE", std::string(value).c_str());
    param->SetAttribute("NAME", std::string(name).c_str());
    parent->InsertEndChild(param);
}

void addParamToXml(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* parent, std::string_view name,
                   const ByteVector& value)
{
    addParamToXml(document, parent, name, conv::bytes_to_hex(value));
}

void binaryToXml(const ByteVector& data, tinyxml2::XMLDocument& document)
{
    if (document.Parse(reinterpret_cast<const char*>(data.data()), data.size()) != tinyxml2::XML_SUCCESS)
        throw XMLParseError();
}

tinyxml2::XMLNode* recursiveCopyXml(const tinyxml2::XMLNode* node, tinyxml2::XMLDocument& document)
{
    return node->DeepClone(&document);
}

void addDataToXml(const ByteVector& data, tinyxml2::XMLDocument& document)
{
    tinyxml2::XMLDocument source;
    binaryToXml(data, source);
    tinyxml2::XMLElement* element = source.FirstChildElement();
    tinyxml2::XMLElement* target = document.FirstChildElement();
    // Both roots are checked before the insert, so a failure leaves the target document as it was.
    if (element == nullptr || target == nullptr)
        throw XMLParseError();
    // The copy is needed because source is destroyed on return and tinyxml2 does not insert a node
    // of another document.
    target->InsertEndChild(recursiveCopyXml(element, document));
}
