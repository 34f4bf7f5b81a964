#include "provider/facade/AliasRules.h"

#include "base/text/Encoding.h"
#include "base/text/ShownText.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/keys/AliasCompression.h"

#include <algorithm>

namespace
{

// The dictionary's codes and the control bytes its table leaves out (NUL, line feed, carriage return):
// an alias names its key in every window that asks for the key's password, where a line break would let
// the alias's author write lines that pass for the window's own.
std::vector<std::uint8_t> forbiddenBytes()
{
    std::vector<std::uint8_t> bytes = aliasDictionaryCodes();
    bytes.insert(bytes.end(), {0x00, 0x0A, 0x0D});
    std::sort(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

void checkAliasBytes(std::string_view aliasUtf8)
{
    if (aliasUtf8.empty())
        throw EmptyKeyAlias();
    static const std::vector<std::uint8_t> forbidden = forbiddenBytes();
    const std::string cp1251 = encoding::utf8_to_cp1251(aliasUtf8);
    for (const std::uint8_t byte : forbidden)
        if (cp1251.find(static_cast<char>(byte)) != std::string::npos)
            throw InvalidKeyAlias(static_cast<char>(byte));
    // Any other control or bidirectional-formatting character (which reorders a name in a window) has no
    // Windows-1251 form: it is reported as the "?" that stands for it there.
    if (shown_text::shownText(aliasUtf8) != aliasUtf8)
        throw InvalidKeyAlias('?');
}
