#include "pki/xmldsig/XmlElements.h"

#include <algorithm>
#include <vector>

#include "pki/xmldsig/XMLParseError.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace xmldsig::xml {

namespace {

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.compare(at, prefix.size(), prefix) == 0;
}

std::size_t after(std::string_view text, std::size_t at, std::string_view terminator)
{
    const std::size_t found = text.find(terminator, at);
    return found == std::string_view::npos ? found : found + terminator.size();
}

enum class TagKind { Start, Empty, End, Other };

// One piece of markup of the text: a start tag ("<a ...>"), an empty-element tag ("<a .../>"), an end tag,
// or anything else that starts with "<" (comment, CDATA section, processing instruction, declaration).
struct Tag {
    TagKind kind;
    std::size_t begin;
    std::size_t end;  // just after its last byte; npos when the text ends first
    std::size_t equalSigns = 0;  // outside quotes: at least as many as its attributes
};

// The tag that starts at `at`, ended where the XML library ends it: a declaration ("<!") at its first ">",
// a start or end tag at its first ">" outside quotes.
Tag readTag(std::string_view text, std::size_t at)
{
    if (startsWith(text, at, "<!--")) return {TagKind::Other, at, after(text, at + 4, "-->")};
    if (startsWith(text, at, "<![CDATA[")) return {TagKind::Other, at, after(text, at + 9, "]]>")};
    if (startsWith(text, at, "<?")) return {TagKind::Other, at, after(text, at + 2, "?>")};
    if (startsWith(text, at, "<!")) return {TagKind::Other, at, after(text, at + 2, ">")};
    Tag tag{startsWith(text, at, "</") ? TagKind::End : TagKind::Start, at, std::string_view::npos};
    char quote = 0;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '=') {
            ++tag.equalSigns;
        } else if (c == '>') {
            tag.end = i + 1;
            if (tag.kind == TagKind::Start && text[i - 1] == '/') tag.kind = TagKind::Empty;
            return tag;
        }
    }
    return tag;
}

// Calls visit(tag) for each piece of markup in document order until it returns false or the text ends.
template <class Visit> void forEachTag(std::string_view text, Visit&& visit)
{
    for (std::size_t at = text.find('<'); at != std::string_view::npos;) {
        const Tag tag = readTag(text, at);
        if (!visit(tag) || tag.end == std::string_view::npos) return;
        at = text.find('<', tag.end);
    }
}

bool opensElement(const Tag& tag) { return tag.kind == TagKind::Start || tag.kind == TagKind::Empty; }

}  // namespace

XMLElement* load(XMLDocument& document, std::string_view text)
{
    if (!attributesWithinBound(text)) throw XMLParseError();
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) throw XMLParseError();
    tinyxml2::XMLNode* first = document.FirstChild();
    XMLElement* root = first ? first->ToElement() : nullptr;
    if (!root) throw XMLParseError();
    return root;
}

XMLElement* findElement(XMLElement* start, const Predicate& predicate, std::string_view name, bool required)
{
    if (!start) {
        if (required) throw XMLParseError();
        return nullptr;
    }
    if (predicate(start, name)) return start;
    for (XMLElement* child = start->FirstChildElement(); child; child = child->NextSiblingElement())
        if (XMLElement* found = findElement(child, predicate, name, false)) return found;
    return nullptr;
}

bool checkName(const XMLElement* element, std::string_view name) { return element->Name() == name; }

bool checkId(const XMLElement* element, std::string_view id)
{
    const char* attribute = element->Attribute("Id");
    return attribute && attribute == id;
}

XMLElement* requiredChild(XMLElement* parent, const char* name)
{
    XMLElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    if (!child) throw XMLParseError();
    return child;
}

std::string value(const XMLElement* element)
{
    if (!element) throw XMLParseError();
    const char* text = element->GetText();
    return text ? text : "";
}

std::string value(const XMLElement* element, const char* attribute)
{
    if (!element) throw XMLParseError();
    const char* found = element->Attribute(attribute);
    return found ? found : "";
}

std::vector<std::size_t> startTagPositions(std::string_view text)
{
    std::vector<std::size_t> positions;
    forEachTag(text, [&](const Tag& tag) {
        if (opensElement(tag)) positions.push_back(tag.begin);
        return true;
    });
    return positions;
}

std::size_t documentIndex(const XMLElement* root, const XMLElement* element)
{
    std::size_t index = 0;
    std::vector<const XMLElement*> pending{root};
    while (!pending.empty()) {
        const XMLElement* at = pending.back();
        pending.pop_back();
        if (at == element) return index;
        ++index;
        const std::size_t first = pending.size();
        for (const XMLElement* child = at->FirstChildElement(); child; child = child->NextSiblingElement())
            pending.push_back(child);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
    throw XMLParseError();
}

Extent elementExtent(std::string_view text, std::size_t index)
{
    std::size_t seen = 0;
    std::size_t depth = 0;
    Extent extent{std::string_view::npos, std::string_view::npos};
    forEachTag(text, [&](const Tag& tag) {
        if (extent.begin == std::string_view::npos) {
            if (!opensElement(tag) || seen++ != index) return true;
            extent.begin = tag.begin;
            if (tag.kind == TagKind::Start) {
                depth = 1;
                return true;
            }
        } else if (tag.kind == TagKind::Start) {
            ++depth;
            return true;
        } else if (tag.kind != TagKind::End || --depth > 0) {
            return true;
        }
        extent.end = tag.end;
        return false;
    });
    if (extent.begin == std::string_view::npos || extent.end == std::string_view::npos) throw XMLParseError();
    return extent;
}

bool attributesWithinBound(std::string_view text)
{
    bool within = true;
    forEachTag(text, [&](const Tag& tag) {
        within = !opensElement(tag) || tag.equalSigns <= MAX_ATTRIBUTES;
        return within;
    });
    return within;
}

}  // namespace xmldsig::xml
