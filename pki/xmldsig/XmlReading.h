#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one reading of XML texts for signing and verifying: a conforming parser (expat) checks that the text
// is well-formed and reports where each element lies in it, byte for byte. Every span that is hashed and
// every element that is looked up comes from this reading.
namespace xmldsig::xml
{

// Start tags with more attributes than this are refused, and so is nesting deeper than this.
inline constexpr std::size_t MAX_ATTRIBUTES = 256;
inline constexpr std::size_t MAX_DEPTH = 100;
inline constexpr std::size_t NONE = static_cast<std::size_t>(-1);
// The binding depth of an element that uses no prefix, and of one whose prefix is declared nowhere.
inline constexpr long NO_PREFIX = static_cast<long>(MAX_DEPTH) + 1;
inline constexpr long UNDECLARED = -1;

struct Element {
    std::string name; // as written, prefix included
    std::vector<std::pair<std::string, std::string>> attributes;
    std::size_t parent = NONE;
    std::size_t depth = 0; // the root's is 0
    std::vector<std::size_t> children;
    // The character data (text and CDATA sections) before its first child element, comment or processing
    // instruction.
    std::string text;
    bool onlyCharacterData = true; // no child element, comment or processing instruction
    std::size_t begin = 0;         // the "<" of its start tag
    std::size_t endTag = NONE;     // the "<" of its end tag; NONE for an empty-element tag
    std::size_t end = 0;           // just after its end tag (or its empty-element tag)
    std::size_t last = 0;          // the last element of its subtree in document order
    // The depth of the element whose declaration binds the outermost prefix its name or attribute names
    // use: NO_PREFIX when they use none, UNDECLARED when a prefix is declared nowhere around it.
    long binding = NO_PREFIX;

    // The attribute's value; null when it has none of that name.
    const std::string* attribute(std::string_view attributeName) const;
};

// The elements in document order, the root first; kept in blocks, so that none is moved as more come.
struct Document {
    std::deque<Element> elements;

    const Element& root() const { return elements.front(); }
    // The first element of that name in document order from `from` on within its subtree; NONE when none.
    std::size_t find(std::size_t from, std::string_view name) const;
    // The first child of that name; XMLParseError when there is none.
    std::size_t requiredChild(std::size_t parent, std::string_view name) const;
    // The next sibling element; NONE when it is the last.
    std::size_t nextSibling(std::size_t element) const;
};

// Whether the root must be the first node: Strict refuses an XML declaration, a document type declaration,
// and a comment or processing instruction before the root; Prolog allows them (and the internal subset's
// declarations, which the parser applies within its limits against runaway expansion; it never loads
// external entities).
enum class Prolog { Strict, Allowed };

// Reads the text; XMLParseError when it is not well-formed XML, when the prolog is not allowed, when a
// start tag holds more than MAX_ATTRIBUTES attributes or elements nest deeper than MAX_DEPTH. A text that
// is not UTF-8 is read byte for byte as ISO-8859-1, and its names and values keep their bytes.
Document read(std::string_view text, Prolog prolog);

} // namespace xmldsig::xml
