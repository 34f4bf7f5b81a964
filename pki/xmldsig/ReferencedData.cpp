#include "pki/xmldsig/ReferencedData.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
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
constexpr std::size_t MAX_COVERED_BYTES = std::size_t{64} << 20;
constexpr std::size_t MAX_COVERED_TIMES = 8;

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

// Each distinct part is hashed once, but an element's part runs on for as many bytes as its end tag's
// position, so many elements of their own cover the document many times over: a page's document is
// refused before its parts would take more than a bounded multiple of its size to hash.
void checkCoveredSize(const std::set<std::pair<std::size_t, std::size_t>>& parts, std::size_t textSize)
{
    const std::size_t limit = std::max(MAX_COVERED_BYTES, MAX_COVERED_TIMES * textSize);
    std::size_t covered = 0;
    for (const auto& part : parts) {
        covered += part.second;
        if (covered > limit) throw XMLParseError();
    }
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
    std::set<std::pair<std::size_t, std::size_t>> distinct;
    std::size_t nextSpan = 0;
    for (const Reference& reference : signedInfo.references) {
        const auto span = reference.uri.empty() ? std::make_pair(std::size_t{0}, stripped->size()) : spans[nextSpan++];
        distinct.insert(span);
        data.emplace_back(stripped, span.first, span.second);
    }
    checkCoveredSize(distinct, stripped->size());
    return data;
}

}  // namespace xmldsig
