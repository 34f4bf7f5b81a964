#include "base/json/Escape.h"

namespace
{

constexpr char CHARS_UNESCAPED[] = {'\\', '/', '"', '\n', '\t', '\b', '\f', '\r'};
// The letter that follows the backslash in the escape of each character above.
constexpr char ESCAPE_LETTERS[] = {'\\', '/', '"', 'n', 't', 'b', 'f', 'r'};

int indexIn(const char (&set)[8], char c)
{
    for (int i = 0; i < 8; ++i)
        if (set[i] == c)
            return i;
    return -1;
}

} // namespace

namespace conv
{

std::string escape_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const int i = indexIn(CHARS_UNESCAPED, c);
        if (i >= 0) {
            out.push_back('\\');
            out.push_back(ESCAPE_LETTERS[i]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string unescape_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const int letter = indexIn(ESCAPE_LETTERS, text[i + 1]);
            if (letter >= 0) {
                out.push_back(CHARS_UNESCAPED[letter]);
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace conv
