#include "pki/xmldsig/ReferencedData.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "pki/xmldsig/ElementSpans.h"
#include "pki/xmldsig/XMLParseError.h"

namespace xmldsig
{

namespace
{

const std::string ENVELOPED_SIGNATURE_TRANSFORM = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::size_t MAX_COVERED_BYTES = std::size_t{64} << 20;
constexpr std::size_t MAX_COVERED_TIMES = 8;

// The signature's own References decide, never a ds:Transforms elsewhere in the document.
bool hasEnvelopedTransform(const xml::Document& document, std::size_t signedInfo)
{
    const std::size_t transforms = document.find(signedInfo, "ds:Transforms");
    if (transforms == xml::NONE)
        return false;
    const auto& children = document.elements[transforms].children;
    auto transform = std::find_if(children.begin(), children.end(), [&](std::size_t child) {
        return document.elements[child].name == "ds:Transform";
    });
    for (; transform != children.end(); ++transform) {
        const std::string* algorithm = document.elements[*transform].attribute("Algorithm");
        if (algorithm && *algorithm == ENVELOPED_SIGNATURE_TRANSFORM)
            return true;
    }
    return false;
}

bool signatureIsFirstChildWithSibling(const xml::Document& document)
{
    const auto& children = document.root().children;
    return children.size() > 1 && document.elements[children.front()].name == "ds:Signature";
}

std::size_t objectCount(const xml::Document& document, std::size_t signature)
{
    const auto& children = document.elements[signature].children;
    return static_cast<std::size_t>(std::count_if(children.begin(), children.end(), [&](std::size_t child) {
        return document.elements[child].name == "ds:Object";
    }));
}

// An enveloping signature is the whole document and its data is the character data of its one ds:Object,
// which follows ds:SignatureValue and is the object its References name: no other element can stand in
// for it, and nothing in it but the hashed text can be taken as its content.
ReferencedBytes envelopedObject(const xml::Document& document, std::size_t signature, std::size_t after,
                                const SignedInfo& signedInfo)
{
    if (after == xml::NONE)
        throw XMLParseError();
    const xml::Element& object = document.elements[after];
    if (object.name != "ds:Object" || objectCount(document, signature) != 1 || !object.onlyCharacterData)
        throw UnboundSignature();
    for (const Reference& reference : signedInfo.references)
        if (!reference.uri.empty() && !carriesId(object, fragmentOf(reference.uri)))
            throw UnboundSignature();
    return ReferencedBytes(object.text);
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
        if (covered > limit)
            throw XMLParseError();
    }
}

} // namespace

std::vector<ReferencedBytes> referencedData(std::string_view text, const xml::Document& document,
                                            std::size_t signature, const SignedInfo& signedInfo)
{
    const std::size_t after = document.nextSibling(document.requiredChild(signature, "ds:SignatureValue"));
    if (signature == 0 && objectCount(document, signature) > 0)
        return {envelopedObject(document, signature, after, signedInfo)};
    if (!hasEnvelopedTransform(document, document.requiredChild(signature, "ds:SignedInfo")) &&
        !signatureIsFirstChildWithSibling(document))
        return {};

    // The text without the signature element, from the "<" of its start tag to the end of its own end tag;
    // every Reference's bytes are a part of it.
    const xml::Element& cut = document.elements[signature];
    auto stripped = std::make_shared<std::string>(text.substr(0, cut.begin));
    stripped->append(text.substr(cut.end));
    std::vector<std::string> uris;
    for (const Reference& reference : signedInfo.references)
        if (!reference.uri.empty())
            uris.push_back(reference.uri);
    const auto spans = elementSpans(document, signature, stripped->size(), uris);
    const std::shared_ptr<const std::string> shared = std::move(stripped);
    std::vector<ReferencedBytes> data;
    std::set<std::pair<std::size_t, std::size_t>> distinct;
    std::size_t nextSpan = 0;
    for (const Reference& reference : signedInfo.references) {
        const auto span =
            reference.uri.empty() ? std::make_pair(std::size_t{0}, shared->size()) : spans[nextSpan++];
        distinct.insert(span);
        data.emplace_back(shared, span.first, span.second);
    }
    checkCoveredSize(distinct, shared->size());
    return data;
}

} // namespace xmldsig
