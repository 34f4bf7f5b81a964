#include "provider/signing/XmlCanonical.h"

#include "pki/xmldsig/XMLParseError.h"
#include "pki/xmldsig/XmlReading.h"
#include "provider/errors/ProviderErrors.h"

#include <tinyxml2.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{

// Counts what the declarations of one document do to its text and refuses runaway growth. Every
// substitution rewrites the text, so the work is bounded by the bytes it moves, not only by the count.
class ExpansionBudget
{
  public:
    explicit ExpansionBudget(std::size_t start) : limit_(std::max(start, xml_limits::MAX_EXPANDED_SIZE)) {}

    void charge(const std::string& text)
    {
        work_ += text.size();
        if (++substitutions_ > xml_limits::MAX_SUBSTITUTIONS || text.size() > limit_ ||
            work_ > xml_limits::MAX_SUBSTITUTION_WORK)
            throw XMLParseError();
    }

  private:
    std::size_t limit_;
    std::size_t substitutions_ = 0;
    std::size_t work_ = 0;
};

std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto blank = text.find(' ', start);
        const auto end = blank == std::string_view::npos ? text.size() : blank;
        result.emplace_back(text.substr(start, end - start));
        if (blank == std::string_view::npos)
            break;
        start = blank + 1;
    }
    return result;
}

// An internal subset's first declaration starts a line of its own. The "[" is looked for inside the
// header only, never in the document behind it.
void prepareDoctype(std::string& text)
{
    const auto open = text.find_first_of("[>");
    if (open == std::string::npos || text[open] != '[')
        return;
    if (open + 2 >= text.size() || text[open + 2] != '\n')
        text.insert(open + 1, "\n");
}

// Writes the attribute default into every start tag of the element that already carries attributes.
void applyAttlist(std::string& text, ExpansionBudget& budget)
{
    const auto close = text.find('>');
    const std::string_view declaration =
        std::string_view(text).substr(0, close == std::string::npos ? text.size() : close);
    const auto parts = words(declaration);
    if (parts.size() < 3 || parts[1].empty() || parts[2].empty())
        throw XMLParseError();
    const std::string& element = parts[1];
    const std::string& attribute = parts[2];
    const auto afterElement = parts[0].size() + 1 + element.size();
    std::string value;
    const auto quote = declaration.find('"', afterElement);
    const auto endQuote = quote == std::string_view::npos ? quote : declaration.find('"', quote + 1);
    if (quote == std::string_view::npos)
        value = std::string(declaration.substr(std::min(afterElement + 1, declaration.size())));
    else if (endQuote == std::string_view::npos)
        throw XMLParseError();
    else
        value = std::string(declaration.substr(quote + 1, endQuote - quote - 1));

    const std::string pattern = "<" + element + " ";
    const std::string insertion = attribute + "=\"" + value + "\" ";
    // A default that holds the start-tag pattern itself would be inserted again without end.
    if ((pattern + insertion).find(pattern, 1) != std::string::npos)
        throw XMLParseError();
    for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) {
        text.insert(at + pattern.size(), insertion);
        budget.charge(text);
    }
}

// Replaces every reference to the entity by its value; the declaration's own text goes with it.
void applyEntity(std::string& text, ExpansionBudget& budget)
{
    const auto nameStart = text.find(' ');
    const auto nameEnd = text.find(' ', nameStart + 1);
    if (nameEnd == std::string::npos || nameEnd == nameStart + 1 || nameEnd + 2 > text.size() ||
        text[nameEnd + 1] != '"')
        throw XMLParseError();
    const std::string name = text.substr(nameStart + 1, nameEnd - nameStart - 1);
    const auto valueStart = nameEnd + 2;
    const auto valueEnd = text.find('"', valueStart);
    if (valueEnd == std::string::npos)
        throw XMLParseError();
    const std::string value = text.substr(valueStart, valueEnd - valueStart);
    const std::string reference = "&" + name + ";";
    // A value that refers to its own entity would be replaced without end.
    if (value.find(reference) != std::string::npos)
        throw XMLParseError();
    text.erase(0, valueStart);
    for (auto at = text.find(reference); at != std::string::npos; at = text.find(reference)) {
        text.replace(at, reference.size(), value);
        budget.charge(text);
    }
}

// The prolog is consumed line by line until the root element's start tag begins the text.
void consumeProlog(std::string& text)
{
    ExpansionBudget budget(text.size());
    auto pos = text.find('<');
    while (pos < text.size()) {
        const char kind = pos + 1 < text.size() ? text[pos + 1] : '\0';
        if (kind == '?') {
            const auto lineEnd = text.find('\n', pos);
            pos = lineEnd == std::string::npos ? lineEnd : text.find('<', lineEnd);
            continue;
        }
        text.erase(0, pos);
        if (kind != '!')
            return;
        if (text.starts_with("<!DOCTYPE "))
            prepareDoctype(text);
        else if (text.starts_with("<!ATTLIST "))
            applyAttlist(text, budget);
        else if (text.starts_with("<!ENTITY "))
            applyEntity(text, budget);
        // Any other "<!" line (a comment, another declaration) is consumed like the handled ones.
        const auto lineEnd = text.find('\n');
        pos = lineEnd == std::string::npos ? lineEnd : text.find('<', lineEnd);
    }
}

// Reads markup far enough to tell whether a position lies inside a CDATA section or a quoted
// attribute value; it only moves forward.
class MarkupScanner
{
  public:
    explicit MarkupScanner(std::string_view text) : text_(text) {}

    void advanceTo(std::size_t target)
    {
        while (pos_ < target)
            step();
    }
    void skipTo(std::size_t pos) { pos_ = pos; }
    bool insideValue() const { return mode_ == Mode::Cdata || (mode_ == Mode::Tag && quote_ != 0); }

  private:
    enum class Mode { Text, Tag, Instruction, Cdata };

    bool at(std::string_view marker) const { return text_.substr(pos_).starts_with(marker); }

    void step()
    {
        const char c = text_[pos_];
        switch (mode_) {
        case Mode::Text:
            if (at("<![CDATA[")) {
                mode_ = Mode::Cdata;
                pos_ += 9;
                return;
            }
            if (at("<?")) {
                mode_ = Mode::Instruction;
                pos_ += 2;
                return;
            }
            if (c == '<')
                mode_ = Mode::Tag;
            break;
        case Mode::Cdata:
            if (at("]]>")) {
                mode_ = Mode::Text;
                pos_ += 3;
                return;
            }
            break;
        case Mode::Instruction:
            if (at("?>")) {
                mode_ = Mode::Text;
                pos_ += 2;
                return;
            }
            break;
        case Mode::Tag:
            if (quote_ != 0) {
                if (c == quote_)
                    quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '>') {
                mode_ = Mode::Text;
            }
            break;
        }
        ++pos_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    Mode mode_ = Mode::Text;
    char quote_ = 0;
};

// Comments go as a textual removal would take them, in one pass; refused where that would change what
// is signed (an opener inside character data or a value, an opener formed by the removal itself) or
// cut the document short (no end).
std::string removeComments(const std::string& text)
{
    static constexpr std::string_view OPENER = "<!--";
    MarkupScanner scanner(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (auto open = text.find(OPENER); open != std::string::npos; open = text.find(OPENER, from)) {
        scanner.advanceTo(open);
        const auto close = text.find("-->", open);
        if (close == std::string::npos || scanner.insideValue())
            throw XMLParseError();
        out.append(text, from, open - from);
        from = close + 3;
        scanner.skipTo(from);
        const std::string_view rest = std::string_view(text).substr(from);
        for (std::size_t joined = 1; joined < OPENER.size(); ++joined) {
            if (out.ends_with(OPENER.substr(0, joined)) && rest.starts_with(OPENER.substr(joined)))
                throw XMLParseError();
        }
    }
    out.append(text, from);
    return out;
}

void normalize(tinyxml2::XMLElement* element)
{
    std::vector<std::pair<std::string, std::string>> sorted;
    for (auto* attribute = element->FirstAttribute(); attribute; attribute = attribute->Next()) {
        std::string name = attribute->Name();
        if (name.find("xmlns") != std::string::npos)
            continue;
        std::string value = attribute->Value();
        std::replace(value.begin(), value.end(), '\t', ' ');
        sorted.emplace_back(std::move(name), std::move(value));
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, value] : sorted) {
        element->DeleteAttribute(name.c_str());
        element->SetAttribute(name.c_str(), value.c_str());
    }
    for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        normalize(child);
}

void normalizeEmptyElements(tinyxml2::XMLElement* element)
{
    for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        normalizeEmptyElements(child);
        if (child->ClosingType() == tinyxml2::XMLElement::CLOSED)
            child->InsertNewText("");
    }
}

// Whether the text is well-formed XML within the reading's bounds on attributes and depth (the library's
// reading and the attribute sorting below cost the square of an element's attributes).
void checkWellFormed(std::string_view text)
{
    try {
        (void)xmldsig::xml::read(text, xmldsig::xml::Prolog::Allowed);
    } catch (const xmldsig::XMLParseError&) {
        throw XMLParseError();
    }
}

} // namespace

std::string canonicalizeXml(std::string_view xml, bool keepComments)
{
    // Only what a conforming parser reads is signed, and the text prepared from it must read as well.
    checkWellFormed(xml);
    std::string text(xml);
    consumeProlog(text);
    if (!keepComments)
        text = removeComments(text);
    checkWellFormed(text);
    tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
    // A document the library cannot read whole would be signed over what it happened to keep.
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        throw XMLParseError();
    auto* root = document.RootElement();
    if (!root)
        throw XMLParseError();
    normalize(root);
    normalizeEmptyElements(root);

    tinyxml2::XMLPrinter printer(nullptr, false, 0);
    document.Print(&printer);
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}
