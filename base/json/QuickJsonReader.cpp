/*
 * Parses JSON text in one forward pass by recursive descent, giving a value or an empty optional.
 * quickParse builds a Reader for one call, whose cursor p_ is shared by its methods: they examine
 * the byte there, step past what they accept and leave the cursor on the next byte. read picks a
 * method from the first byte of a value, and the object and array methods call it again one level
 * deeper. A false result travels straight up to document, and nothing rewinds the cursor, so a
 * Reader serves for one document only.
 */
#include "base/json/QuickJsonReader.h"

#include "base/json/JsonScan.h"

#include <string>
#include <utility>

namespace json_text
{
namespace
{

// Recursive descent over the text. Every member function returns false as soon as the text holds
// something that this reader does not vouch for; the value built so far is then dropped.
class Reader
{
  public:
    Reader(std::string_view text, int maxDepth)
        : p_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth)
    {
    }

    std::optional<nlohmann::json> document()
    {
        nlohmann::json value;
        skipSpace();
        if (!read(value, 0))
            return std::nullopt;
        skipSpace();
        // Text left after the value refuses the whole document: "1 2" reads 1, then stops at the
        // 2.
        if (p_ != end_)
            return std::nullopt;
        return value;
    }

  private:
    // depth: the containers open around this value
    bool read(nlohmann::json& value, int depth)
    {
        // Reached for empty or blank text and for text that ends after a colon or comma; the
        // switch below reads *p_, so this test must come first.
        if (p_ == end_)
            return false;
        switch (*p_) {
        case '{':
            // The outermost container has depth 0, so a maxDepth of 1 accepts [1] but refuses
            // [[1]], and 0 leaves only plain values. The limit also bounds the recursion, and so
            // the stack that nested input can use.
            return depth < maxDepth_ && readObject(value, depth);
        case '[':
            return depth < maxDepth_ && readArray(value, depth);
        case '"': {
            std::string text;
            if (!readString(text))
                return false;
            // Moved, so that a long string is not copied into the value.
            value = std::move(text);
            return true;
        }
        case 't':
            return readWord("true", value, true);
        case 'f':
            return readWord("false", value, false);
        case 'n':
            return readWord("null", value, nullptr);
        // A byte that starts no value ends up here too; readNumber then gathers nothing and
        // returns false.
        default:
            return readNumber(value);
        }
    }

    bool readObject(nlohmann::json& value, int depth)
    {
        ++p_;
        value = nlohmann::json::object();
        skipSpace();
        if (take('}'))
            return true;
        for (;;) {
            std::string key;
            // Tested on every round, so a closing brace after a comma is refused: {"a":1,} fails
            // here. readString skips its first byte unseen, so the quote must be checked
            // beforehand.
            if (p_ == end_ || *p_ != '"' || !readString(key))
                return false;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            nlohmann::json member;
            if (!read(member, depth + 1))
                return false;
            // a repeated name keeps its last value, as the library does
            value[key] = std::move(member);
            skipSpace();
            if (take('}'))
                return true;
            if (!take(','))
                return false;
            skipSpace();
        }
    }

    bool readArray(nlohmann::json& value, int depth)
    {
        ++p_;
        value = nlohmann::json::array();
        skipSpace();
        if (take(']'))
            return true;
        for (;;) {
            nlohmann::json element;
            if (!read(element, depth + 1))
                return false;
            value.push_back(std::move(element));
            skipSpace();
            if (take(']'))
                return true;
            if (!take(','))
                return false;
            // A closing bracket after this comma is refused, because read finds no value in it:
            // [1,] fails.
            skipSpace();
        }
    }

    // At the opening quote; appends the decoded text up to the closing quote.
    bool readString(std::string& text)
    {
        ++p_;
        for (;;) {
            const char* run = p_;
            // Bytes that need no decoding are passed over together and appended in one piece,
            // which is what keeps long strings fast.
            p_ = json_scan::skipPlain(p_, end_);
            text.append(run, p_);
            if (p_ == end_)
                return false;
            const auto byte = static_cast<unsigned char>(*p_);
            if (byte == '"') {
                ++p_;
                return true;
            }
            if (byte == '\\') {
                if (!readEscape(text))
                    return false;
                continue;
            }
            // a control character, or the lead of a multi-byte sequence
            const std::size_t length = json_scan::utf8Sequence(p_, end_);
            // Zero means no valid sequence starts here. It must be refused before the cursor
            // moves, as adding zero would repeat the loop forever.
            if (length == 0)
                return false;
            text.append(p_, length);
            p_ += length;
        }
    }

    // At a backslash inside a string.
    bool readEscape(std::string& text)
    {
        // The backslash and the byte after it must both be present before p_[1] is read.
        if (end_ - p_ < 2)
            return false;
        const char kind = p_[1];
        // Both bytes are consumed before the switch, so readCodePoint starts at the first
        // hexadecimal digit.
        p_ += 2;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            text += kind;
            return true;
        case 'b':
            text += '\b';
            return true;
        case 'f':
            text += '\f';
            return true;
        case 'n':
            text += '\n';
            return true;
        case 'r':
            text += '\r';
            return true;
        case 't':
            text += '\t';
            return true;
        case 'u':
            return readCodePoint(text);
        default:
            return false;
        }
    }

    // After "\u": four hexadecimal digits, and a second escape for a surrogate pair.
    bool readCodePoint(std::string& text)
    {
        int first = 0;
        if (!readHex4(first))
            return false;
        std::uint32_t codePoint = static_cast<std::uint32_t>(first);
        // The second half of a surrogate pair cannot come first.
        if (first >= 0xDC00 && first <= 0xDFFF)
            return false;
        if (first >= 0xD800 && first <= 0xDBFF) {
            int second = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                return false;
            p_ += 2;
            if (!readHex4(second) || second < 0xDC00 || second > 0xDFFF)
                return false;
            codePoint = 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
                        (static_cast<std::uint32_t>(second) - 0xDC00);
        }
        appendUtf8(text, codePoint);
        return true;
    }

    // Takes exactly four digits in either case, so the result lies between 0 and 0xFFFF: "00e9"
    // gives 14 * 16 + 9 = 233. On a bad digit the cursor stays where it stopped, which is harmless
    // because the parse ends.
    bool readHex4(int& value)
    {
        if (end_ - p_ < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            value = value * 16 + digit;
        }
        return true;
    }

    // The lead byte holds the top bits and each following byte six more: 0xE9 becomes C3 A9.
    // Surrogates never arrive here, since readCodePoint has combined or refused them.
    static void appendUtf8(std::string& text, std::uint32_t codePoint)
    {
        if (codePoint < 0x80) {
            text += static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            text += static_cast<char>(0xC0 | (codePoint >> 6));
            text += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            text += static_cast<char>(0xE0 | (codePoint >> 12));
            text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (codePoint >> 18));
            text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }

    // An integer of up to 18 digits is read here, as the library stores it: unsigned when it has
    // no sign, signed when it has one (also "-0"). Every other number is short, and the library
    // itself reads it, so that its limits and floating-point values come out exactly as it makes
    // them.
    bool readNumber(nlohmann::json& value)
    {
        const char* start = p_;
        // The run is gathered loosely, without checking its grammar: "1-2" is taken whole and then
        // refused by the library's parse.
        while (p_ != end_ && isNumberCharacter(*p_))
            ++p_;
        if (p_ == start)
            return false;
        if (readShortInteger(start, value))
            return true;
        // With exceptions turned off, a malformed run such as "012" or "-" yields a discarded
        // value, which is_number() turns into false.
        value = nlohmann::json::parse(start, p_, nullptr, false);
        return value.is_number();
    }

    bool readShortInteger(const char* start, nlohmann::json& value) const
    {
        const bool negative = *start == '-';
        const char* digits = negative ? start + 1 : start;
        const auto count = p_ - digits;
        // Eighteen digits reach at most 999999999999999999, below 2^63, so neither the sum nor the
        // negation below can overflow. Longer numbers, a lone sign and leading zeros go to the
        // library.
        if (count < 1 || count > 18 || (*digits == '0' && count > 1))
            return false;
        std::uint64_t magnitude = 0;
        for (const char* d = digits; d != p_; ++d) {
            if (*d < '0' || *d > '9')
                return false;
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
        }
        if (negative)
            value = -static_cast<std::int64_t>(magnitude);
        else
            value = magnitude;
        return true;
    }

    static bool isNumberCharacter(char c)
    {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    }

    template <typename Value>
    bool readWord(std::string_view word, nlohmann::json& value, Value meaning)
    {
        // The length is compared first, so that the view never reaches past the end. Letters that
        // follow the word are left for the caller, which refuses them: "truex" stops at the x.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        value = meaning;
        return true;
    }

    void skipSpace()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    // A mismatch leaves the cursor in place, so callers can try a closing bracket first and then a
    // comma.
    bool take(char c)
    {
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }

    // The next unread byte, never beyond end_. Both pointers lead into the caller's text, which
    // must outlive the Reader.
    const char* p_;
    const char* const end_;
    const int maxDepth_;
};

} // namespace

std::optional<nlohmann::json> quickParse(std::string_view text, int maxDepth)
{
    return Reader(text, maxDepth).document();
}

} // namespace json_text
