#include "pki/xmldsig/ReferencedData.h"

#include <string>

#include "pki/xmldsig/XMLParseError.h"
#include "pki/xmldsig/XmlElements.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace xmldsig {

namespace {

const std::string ENVELOPED_SIGNATURE_TRANSFORM = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const std::string SIGNATURE_START = "<ds:Signature";
const std::string SIGNATURE_END = "</ds:Signature>";

ByteVector bytesOf(std::string_view text) { return ByteVector(text.begin(), text.end()); }

bool hasEnvelopedTransform(XMLElement* root)
{
    XMLElement* transforms = xml::findElement(root, xml::checkName, "ds:Transforms", false);
    XMLElement* transform = transforms ? transforms->FirstChildElement("ds:Transform") : nullptr;
    for (; transform; transform = transform->NextSiblingElement()) {
        const char* algorithm = transform->Attribute("Algorithm");
        if (algorithm && algorithm == ENVELOPED_SIGNATURE_TRANSFORM) return true;
    }
    return false;
}

bool signatureIsFirstChildWithSibling(XMLElement* root)
{
    const XMLElement* first = root->FirstChildElement();
    return first && xml::checkName(first, "ds:Signature") && first->NextSiblingElement();
}

// The document without the span from the first "<ds:Signature" to the end of the first
// "</ds:Signature>".
std::string strippedText(std::string_view document)
{
    const std::size_t start = document.find(SIGNATURE_START);
    const std::size_t end = document.find(SIGNATURE_END);
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) throw XMLParseError();
    std::string out(document.substr(0, start));
    out.append(document.substr(end + SIGNATURE_END.size()));
    return out;
}

// The bytes of the element whose Id is the URI's fragment: from just after "<name" at the first
// occurrence of "<name", as many bytes as the position of the first "</name>", cut at the end of the
// text. The banks' servers compute the same bytes, so the rule stays; a text in which that first
// occurrence is not this element's start tag, or the end tag does not follow it, is refused so that
// no other element can stand in for it.
ByteVector elementBytes(const std::string& stripped, const std::string& uri)
{
    const std::size_t hash = uri.find('#');
    const std::string id = hash == std::string::npos ? uri : uri.substr(hash + 1);

    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    XMLElement* root = xml::load(document, stripped);
    XMLElement* element = xml::findElement(root, xml::checkId, id, true);
    if (!element) throw XMLParseError();
    const std::string name = element->Name();

    const std::string open = "<" + name;
    const std::size_t p1 = stripped.find(open);
    const std::size_t p2 = stripped.find("</" + name + ">");
    const std::vector<std::size_t> starts = xml::startTagPositions(stripped);
    const std::size_t index = xml::documentIndex(root, element);
    if (p1 == std::string::npos || index >= starts.size() || starts[index] != p1) throw XMLParseError();
    if (p2 == std::string::npos || p2 < p1 + open.size()) throw XMLParseError();
    return bytesOf(std::string_view(stripped).substr(p1 + open.size(), p2));
}

}  // namespace

std::vector<ByteVector> referencedData(std::string_view document, XMLElement* root, const SignedInfo& signedInfo,
                                       const XMLElement* afterSignatureValue)
{
    if (xml::findElement(root, xml::checkName, "ds:Object", false)) {
        if (!afterSignatureValue) throw XMLParseError();
        return {bytesOf(xml::value(afterSignatureValue))};
    }
    if (!hasEnvelopedTransform(root) && !signatureIsFirstChildWithSibling(root)) return {};

    const std::string stripped = strippedText(document);
    std::vector<ByteVector> data;
    for (const Reference& reference : signedInfo.references)
        data.push_back(reference.uri.empty() ? bytesOf(stripped) : elementBytes(stripped, reference.uri));
    return data;
}

}  // namespace xmldsig
