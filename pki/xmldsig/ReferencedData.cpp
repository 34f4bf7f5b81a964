#include "pki/xmldsig/ReferencedData.h"

#include <memory>
#include <string>

#include "pki/xmldsig/ElementSpans.h"
#include "pki/xmldsig/XMLParseError.h"
#include "pki/xmldsig/XmlElements.h"

using tinyxml2::XMLElement;

namespace xmldsig {

namespace {

const std::string ENVELOPED_SIGNATURE_TRANSFORM = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const std::string SIGNATURE_START = "<ds:Signature";
const std::string SIGNATURE_END = "</ds:Signature>";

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

}  // namespace

std::vector<ReferencedBytes> referencedData(std::string_view document, XMLElement* root, const SignedInfo& signedInfo,
                                            const XMLElement* afterSignatureValue)
{
    if (xml::findElement(root, xml::checkName, "ds:Object", false)) {
        if (!afterSignatureValue) throw XMLParseError();
        return {ReferencedBytes(xml::value(afterSignatureValue))};
    }
    if (!hasEnvelopedTransform(root) && !signatureIsFirstChildWithSibling(root)) return {};

    // Every Reference's bytes are a part of the one stripped text, located in one reading of it.
    const auto stripped = std::make_shared<const std::string>(strippedText(document));
    std::vector<std::string> uris;
    for (const Reference& reference : signedInfo.references)
        if (!reference.uri.empty()) uris.push_back(reference.uri);
    const auto spans = elementSpans(*stripped, uris);
    std::vector<ReferencedBytes> data;
    std::size_t nextSpan = 0;
    for (const Reference& reference : signedInfo.references) {
        if (reference.uri.empty()) {
            data.emplace_back(stripped, 0, stripped->size());
        } else {
            const auto [offset, length] = spans[nextSpan++];
            data.emplace_back(stripped, offset, length);
        }
    }
    return data;
}

}  // namespace xmldsig
