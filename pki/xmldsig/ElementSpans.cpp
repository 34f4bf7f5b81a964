#include "pki/xmldsig/ElementSpans.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "pki/xmldsig/XMLParseError.h"

namespace xmldsig
{

namespace
{

constexpr std::array<std::string_view, 4> ID_ATTRIBUTES = {"Id", "xml:id", "ID", "id"};

bool isIdAttribute(std::string_view name)
{
    return std::find(ID_ATTRIBUTES.begin(), ID_ATTRIBUTES.end(), name) != ID_ATTRIBUTES.end();
}

struct Carriers {
    std::size_t first = xml::NONE;
    std::size_t count = 0;
};

// Every element carrying each Id value, one walk over the elements; an element that carries one value
// under two names counts once.
std::unordered_map<std::string, Carriers> elementsById(const xml::Document& document)
{
    std::unordered_map<std::string, Carriers> byId;
    for (std::size_t i = 0; i < document.elements.size(); ++i) {
        for (const auto& [name, value] : document.elements[i].attributes) {
            if (!isIdAttribute(name))
                continue;
            Carriers& carriers = byId[value];
            if (carriers.first == xml::NONE)
                carriers.first = i;
            if (carriers.count == 0 || carriers.first != i)
                ++carriers.count;
        }
    }
    return byId;
}

// For each element, the outermost binding depth of the prefixes used in its subtree, the signature's own
// subtree left out (it is not among the signed bytes): children come after their parent, so one backward
// walk finishes each subtree before its parent takes it in.
std::vector<long> subtreeBindings(const xml::Document& document, std::size_t signature)
{
    std::vector<long> bindings(document.elements.size());
    for (std::size_t i = 0; i < document.elements.size(); ++i)
        bindings[i] = document.elements[i].binding;
    for (std::size_t i = document.elements.size(); i-- > 1;) {
        const std::size_t parent = document.elements[i].parent;
        if (i != signature)
            bindings[parent] = std::min(bindings[parent], bindings[i]);
    }
    return bindings;
}

} // namespace

bool carriesId(const xml::Element& element, const std::string& id)
{
    return std::any_of(element.attributes.begin(), element.attributes.end(), [&](const auto& attribute) {
        return isIdAttribute(attribute.first) && attribute.second == id;
    });
}

std::string fragmentOf(const std::string& uri)
{
    const std::size_t hash = uri.find('#');
    return hash == std::string::npos ? uri : uri.substr(hash + 1);
}

std::vector<std::pair<std::size_t, std::size_t>> elementSpans(const xml::Document& document,
                                                              std::size_t signature, std::size_t strippedSize,
                                                              const std::vector<std::string>& uris)
{
    if (uris.empty())
        return {};
    const auto byId = elementsById(document);
    const std::vector<long> bindings = subtreeBindings(document, signature);
    const xml::Element& cut = document.elements[signature];
    const auto stripped = [&](std::size_t at) { return at < cut.begin ? at : at - (cut.end - cut.begin); };

    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const std::string& uri : uris) {
        const auto found = byId.find(fragmentOf(uri));
        if (found == byId.end())
            throw XMLParseError();
        const std::size_t index = found->second.first;
        const xml::Element& element = document.elements[index];
        if (index >= signature && index <= cut.last)
            throw XMLParseError();
        if (element.endTag == xml::NONE)
            throw XMLParseError();
        if (found->second.count > 1)
            throw UnboundSignature();
        if (bindings[index] < static_cast<long>(element.depth))
            throw UnboundSignature();
        const std::size_t begin = stripped(element.begin) + 1 + element.name.size();
        spans.emplace_back(begin, std::min(stripped(element.endTag), strippedSize - begin));
    }
    return spans;
}

} // namespace xmldsig
