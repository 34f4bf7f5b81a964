#include "pki/xmldsig/XmlElements.h"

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

// Position just after the end of a tag that starts at `at`: the first '>' outside quotes (and outside
// the bracketed internal subset of a DOCTYPE); npos when the text ends first.
std::size_t tagEnd(std::string_view text, std::size_t at)
{
    char quote = 0;
    int brackets = 0;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']' && brackets > 0) {
            --brackets;
        } else if (c == '>' && brackets == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

std::size_t after(std::string_view text, std::size_t at, std::string_view terminator)
{
    const std::size_t found = text.find(terminator, at);
    return found == std::string_view::npos ? found : found + terminator.size();
}

}  // namespace

XMLElement* load(XMLDocument& document, std::string_view text)
{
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
    std::size_t at = text.find('<');
    while (at != std::string_view::npos) {
        std::size_t next;
        if (startsWith(text, at, "<!--")) {
            next = after(text, at + 4, "-->");
        } else if (startsWith(text, at, "<![CDATA[")) {
            next = after(text, at + 9, "]]>");
        } else if (startsWith(text, at, "<?")) {
            next = after(text, at + 2, "?>");
        } else if (startsWith(text, at, "<!") || startsWith(text, at, "</")) {
            next = tagEnd(text, at);
        } else {
            positions.push_back(at);
            next = tagEnd(text, at);
        }
        at = next == std::string_view::npos ? next : text.find('<', next);
    }
    return positions;
}

}  // namespace xmldsig::xml
