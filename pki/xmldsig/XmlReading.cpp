#include "pki/xmldsig/XmlReading.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <unordered_map>

#include "pki/xmldsig/XMLParseError.h"

namespace xmldsig::xml
{

namespace
{

bool isUtf8(std::string_view text)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = byte(i);
        std::size_t more = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c < 0x80) {
            more = 0;
        } else if (c >= 0xC2 && c < 0xE0) {
            more = 1;
        } else if (c >= 0xE0 && c < 0xF0) {
            more = 2;
            low = c == 0xE0 ? 0xA0 : low;   // no overlong form
            high = c == 0xED ? 0x9F : high; // no surrogate
        } else if (c >= 0xF0 && c < 0xF5) {
            more = 3;
            low = c == 0xF0 ? 0x90 : low;
            high = c == 0xF4 ? 0x8F : high;
        } else {
            return false;
        }
        if (more > 0 && (i + more >= text.size() || byte(i + 1) < low || byte(i + 1) > high))
            return false;
        for (std::size_t k = 2; k <= more; ++k)
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

// The prefix of a qualified name; empty when it has none.
std::string_view prefixOf(std::string_view name)
{
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

class Reader
{
  public:
    Reader(std::string_view text, Prolog prolog)
        : text_(text), prolog_(prolog), latin1_(!isUtf8(text)),
          parser_(XML_ParserCreate(latin1_ ? "ISO-8859-1" : "UTF-8"), XML_ParserFree)
    {
        if (!parser_)
            throw std::bad_alloc();
        XML_Parser parser = parser_.get();
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Reader::onStart, &Reader::onEnd);
        XML_SetCharacterDataHandler(parser, &Reader::onCharacters);
        XML_SetCommentHandler(parser, &Reader::onComment);
        XML_SetProcessingInstructionHandler(parser, &Reader::onInstruction);
        XML_SetXmlDeclHandler(parser, &Reader::onDeclaration);
        XML_SetStartDoctypeDeclHandler(parser, &Reader::onDoctype);
    }

    Document read()
    {
        if (text_.size() > static_cast<std::size_t>(INT_MAX))
            throw XMLParseError();
        const auto status = XML_Parse(parser_.get(), text_.data(), static_cast<int>(text_.size()), XML_TRUE);
        if (status != XML_STATUS_OK || refused_ || document_.elements.empty())
            throw XMLParseError();
        return std::move(document_);
    }

  private:
    static Reader& of(void* data) { return *static_cast<Reader*>(data); }

    void refuse()
    {
        refused_ = true;
        XML_StopParser(parser_.get(), XML_FALSE);
    }

    // The parser's UTF-8 text with the document's own bytes back where it was read as ISO-8859-1.
    std::string own(const XML_Char* text, std::size_t size) const
    {
        if (!latin1_)
            return std::string(text, size);
        std::string out;
        out.reserve(size);
        for (std::size_t i = 0; i < size; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if ((c == 0xC2 || c == 0xC3) && i + 1 < size) {
                out.push_back(
                    static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
                ++i;
            } else {
                out.push_back(text[i]);
            }
        }
        return out;
    }
    std::string own(const XML_Char* text) const { return own(text, std::char_traits<char>::length(text)); }

    // A node other than character data inside the open element ends its leading text.
    void otherChild()
    {
        if (!open_.empty()) {
            Element& parent = document_.elements[open_.back()];
            parent.onlyCharacterData = false;
        }
    }

    // Outside the root only the prolog may hold comments, instructions and declarations.
    void prologNode()
    {
        if (open_.empty() && document_.elements.empty() && prolog_ == Prolog::Strict)
            refuse();
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        Reader& reader = of(data);
        reader.start(name, attributes);
    }

    void start(const XML_Char* name, const XML_Char** attributes)
    {
        if (refused_)
            return;
        if (open_.size() >= MAX_DEPTH)
            return refuse();
        otherChild();
        Element element;
        element.name = own(name);
        element.begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser_.get()));
        element.depth = open_.size();
        for (const XML_Char** at = attributes; *at; at += 2) {
            if (element.attributes.size() == MAX_ATTRIBUTES)
                return refuse();
            element.attributes.emplace_back(own(at[0]), own(at[1]));
        }
        // Its own declarations bind its own names.
        std::vector<std::string> declared;
        for (const auto& [attributeName, value] : element.attributes) {
            if (attributeName.rfind("xmlns:", 0) != 0)
                continue;
            declared.push_back(attributeName.substr(6));
            bindings_[declared.back()].push_back(static_cast<long>(element.depth));
        }
        bind(element, element.name);
        for (const auto& attribute : element.attributes)
            if (attribute.first != "xmlns" && attribute.first.rfind("xmlns:", 0) != 0)
                bind(element, attribute.first);
        declared_.push_back(std::move(declared));

        const std::size_t index = document_.elements.size();
        if (!open_.empty()) {
            element.parent = open_.back();
            document_.elements[element.parent].children.push_back(index);
        }
        document_.elements.push_back(std::move(element));
        open_.push_back(index);
    }

    void bind(Element& element, std::string_view name)
    {
        const std::string_view prefix = prefixOf(name);
        if (prefix.empty() || prefix == "xml")
            return;
        const auto found = bindings_.find(std::string(prefix));
        const long depth =
            found == bindings_.end() || found->second.empty() ? UNDECLARED : found->second.back();
        element.binding = std::min(element.binding, depth);
    }

    static void XMLCALL onEnd(void* data, const XML_Char*)
    {
        Reader& reader = of(data);
        reader.finish();
    }

    void finish()
    {
        if (refused_ || open_.empty())
            return;
        Element& element = document_.elements[open_.back()];
        const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser_.get()));
        const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(parser_.get()));
        if (count == 0) {
            element.end = at;
        } else {
            element.endTag = at;
            element.end = at + count;
        }
        element.last = document_.elements.size() - 1;
        for (const std::string& prefix : declared_.back())
            bindings_[prefix].pop_back();
        declared_.pop_back();
        open_.pop_back();
    }

    static void XMLCALL onCharacters(void* data, const XML_Char* text, int size)
    {
        Reader& reader = of(data);
        if (reader.refused_ || reader.open_.empty())
            return;
        Element& element = reader.document_.elements[reader.open_.back()];
        if (element.onlyCharacterData)
            element.text += reader.own(text, static_cast<std::size_t>(size));
    }

    static void XMLCALL onComment(void* data, const XML_Char*)
    {
        Reader& reader = of(data);
        reader.prologNode();
        reader.otherChild();
    }

    static void XMLCALL onInstruction(void* data, const XML_Char*, const XML_Char*)
    {
        Reader& reader = of(data);
        reader.prologNode();
        reader.otherChild();
    }

    static void XMLCALL onDeclaration(void* data, const XML_Char*, const XML_Char*, int)
    {
        Reader& reader = of(data);
        reader.prologNode();
    }

    static void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        Reader& reader = of(data);
        reader.prologNode();
    }

    std::string_view text_;
    Prolog prolog_;
    bool latin1_;
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser_;
    Document document_;
    std::vector<std::size_t> open_;
    std::unordered_map<std::string, std::vector<long>> bindings_;
    std::vector<std::vector<std::string>> declared_;
    bool refused_ = false;
};

} // namespace

const std::string* Element::attribute(std::string_view attributeName) const
{
    for (const auto& [name, value] : attributes)
        if (name == attributeName)
            return &value;
    return nullptr;
}

std::size_t Document::find(std::size_t from, std::string_view name) const
{
    for (std::size_t i = from; i <= elements[from].last; ++i)
        if (elements[i].name == name)
            return i;
    return NONE;
}

std::size_t Document::requiredChild(std::size_t parent, std::string_view name) const
{
    for (const std::size_t child : elements[parent].children)
        if (elements[child].name == name)
            return child;
    throw XMLParseError();
}

std::size_t Document::nextSibling(std::size_t element) const
{
    const std::size_t next = elements[element].last + 1;
    return next < elements.size() && elements[next].parent == elements[element].parent ? next : NONE;
}

Document read(std::string_view text, Prolog prolog)
{
    return Reader(text, prolog).read();
}

} // namespace xmldsig::xml
