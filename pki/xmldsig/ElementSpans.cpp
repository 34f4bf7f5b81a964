#include "pki/xmldsig/ElementSpans.h"

#include <map>
#include <string_view>
#include <unordered_map>

#include <tinyxml2.h>

#include "pki/xmldsig/XMLParseError.h"
#include "pki/xmldsig/XmlElements.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace xmldsig {

namespace {

struct IdentifiedElement {
    std::string name;
    std::size_t index;  // in document order, the root being 0
};

// The first element in document order for each Id, one walk over the tree.
std::unordered_map<std::string, IdentifiedElement> elementsById(XMLElement* root)
{
    std::unordered_map<std::string, IdentifiedElement> byId;
    std::size_t index = 0;
    std::vector<XMLElement*> pending{root};
    while (!pending.empty()) {
        XMLElement* element = pending.back();
        pending.pop_back();
        if (const char* id = element->Attribute("Id")) byId.emplace(id, IdentifiedElement{element->Name(), index});
        ++index;
        std::vector<XMLElement*> children;
        for (XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
            children.push_back(child);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return byId;
}

// The names looked for after "<", as a tree of their characters.
class NameTrie {
public:
    explicit NameTrie(const std::vector<std::string>& names)
    {
        nodes_.emplace_back();
        for (std::size_t n = 0; n < names.size(); ++n) {
            std::size_t node = 0;
            for (const char c : names[n]) {
                auto found = nodes_[node].children.find(c);
                if (found == nodes_[node].children.end()) {
                    found = nodes_[node].children.emplace(c, nodes_.size()).first;
                    nodes_.emplace_back();
                }
                node = found->second;
            }
            nodes_[node].name = n;
        }
    }

    // Calls found(n) for each name n that the text continues with from `at`. Names hold no "<", so the
    // walks from one "<" to the next cover each byte of the text at most once.
    template <class Found> void match(std::string_view text, std::size_t at, Found&& found) const
    {
        std::size_t node = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            const auto next = nodes_[node].children.find(text[i]);
            if (next == nodes_[node].children.end()) return;
            node = next->second;
            if (nodes_[node].name != NONE) found(nodes_[node].name);
        }
    }

private:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    struct Node {
        std::map<char, std::size_t> children;
        std::size_t name = NONE;
    };
    std::vector<Node> nodes_;
};

struct NamePositions {
    std::size_t open = std::string::npos;   // first "<name"
    std::size_t close = std::string::npos;  // first "</name>"
};

// The first "<name" and the first "</name>" of every name, in one pass over the text.
std::vector<NamePositions> firstPositions(std::string_view text, const std::vector<std::string>& names)
{
    std::unordered_map<std::string_view, std::size_t> numbers;
    for (std::size_t n = 0; n < names.size(); ++n) numbers.emplace(names[n], n);
    const NameTrie trie(names);
    std::vector<NamePositions> positions(names.size());
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        trie.match(text, at + 1, [&](std::size_t n) {
            if (positions[n].open == std::string::npos) positions[n].open = at;
        });
        if (at + 1 < text.size() && text[at + 1] == '/') {
            const std::size_t end = text.find_first_of("<>", at + 2);
            if (end == std::string_view::npos || text[end] != '>') continue;
            const auto name = numbers.find(text.substr(at + 2, end - at - 2));
            if (name != numbers.end() && positions[name->second].close == std::string::npos)
                positions[name->second].close = at;
        }
    }
    return positions;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> elementSpans(const std::string& text,
                                                              const std::vector<std::string>& uris)
{
    if (uris.empty()) return {};
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const auto byId = elementsById(xml::load(document, text));

    std::vector<const IdentifiedElement*> elements;
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> nameNumbers;
    std::vector<std::size_t> nameOf;
    for (const std::string& uri : uris) {
        const std::size_t hash = uri.find('#');
        const auto found = byId.find(hash == std::string::npos ? uri : uri.substr(hash + 1));
        if (found == byId.end()) throw XMLParseError();
        elements.push_back(&found->second);
        const auto number = nameNumbers.emplace(found->second.name, names.size());
        if (number.second) names.push_back(found->second.name);
        nameOf.push_back(number.first->second);
    }

    const std::vector<NamePositions> positions = firstPositions(text, names);
    const std::vector<std::size_t> starts = xml::startTagPositions(text);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t r = 0; r < uris.size(); ++r) {
        const std::size_t p1 = positions[nameOf[r]].open;
        const std::size_t p2 = positions[nameOf[r]].close;
        const std::size_t openSize = 1 + names[nameOf[r]].size();
        const std::size_t index = elements[r]->index;
        if (p1 == std::string::npos || index >= starts.size() || starts[index] != p1) throw XMLParseError();
        if (p2 == std::string::npos || p2 < p1 + openSize) throw XMLParseError();
        const std::size_t begin = p1 + openSize;
        spans.emplace_back(begin, std::min(p2, text.size() - begin));
    }
    return spans;
}

}  // namespace xmldsig
