#include "provider/facade/AliasRules.h"

#include "base/text/Encoding.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/keys/AliasCompression.h"

void checkAliasBytes(std::string_view aliasUtf8)
{
    if (aliasUtf8.empty())
        throw EmptyKeyAlias();
    static const std::vector<std::uint8_t> forbidden = aliasDictionaryCodes();
    const std::string cp1251 = encoding::utf8_to_cp1251(aliasUtf8);
    for (const std::uint8_t byte : forbidden)
        if (cp1251.find(static_cast<char>(byte)) != std::string::npos)
            throw InvalidKeyAlias(static_cast<char>(byte));
}
