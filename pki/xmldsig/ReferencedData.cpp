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
constexpr std::size_t MAX_COVERED_BYTES = std::size_t{64} << 20;
constexpr std::size_t MAX_COVERED_TIMES = 8;

// The signature's own References decide, never a ds:Transforms elsewhere in the document.
bool hasEnvelopedTransform(XMLElement* signedInfo)
{
    XMLElement* transforms = xml::findElement(signedInfo, xml::checkName, "ds:Transforms", false);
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

// An enveloping signature is the whole document: its ds:Object is its own child and nothing stands beside
// it, so that no content outside it could pass for signed. Otherwise an object is content like any other.
bool isEnveloping(XMLElement* root, XMLElement* signature)
{
    return signature == root && !root->NextSiblingElement() && root->FirstChildElement("ds:Object");
}

// The document without the parsed signature element, from the "<" of its start tag to the end of its
// own end tag: no other element, whatever its name begins with, and no text that looks like a tag, can
// take its place.
std::string strippedText(std::string_view document, XMLElement* root, XMLElement* signature)
{
    const xml::Extent extent = xml::elementExtent(document, xml::documentIndex(root, signature));
    std::string out(document.substr(0, extent.begin));
    out.append(document.substr(extent.end));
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

std::vector<ReferencedBytes> referencedData(std::string_view document, XMLElement* root, XMLElement* signature,
                                            const SignedInfo& signedInfo)
{
    const XMLElement* afterSignatureValue = xml::requiredChild(signature, "ds:SignatureValue")->NextSiblingElement();
    if (isEnveloping(root, signature)) {
        if (!afterSignatureValue) throw XMLParseError();
        return {ReferencedBytes(xml::value(afterSignatureValue))};
    }
    if (!hasEnvelopedTransform(xml::requiredChild(signature, "ds:SignedInfo")) &&
        !signatureIsFirstChildWithSibling(root))
        return {};

    // Every Reference's bytes are a part of the one stripped text, located in one reading of it.
    const auto stripped = std::make_shared<const std::string>(strippedText(document, root, signature));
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
