#include "provider/errors/ProviderErrors.h"

#include "base/text/Encoding.h"
#include "base/text/Hex.h"
#include "provider/errors/CpTexts.h"
#include "provider/registry/CryptoNames.h"

#include <stdexcept>

namespace
{

std::string text(const char* key)
{
    return cp::localization().message(key);
}

std::string textWith(const char* key, const std::string& argument)
{
    return cp::localization().message(key, argument.c_str());
}

} // namespace

const char* CpFixedKeyError::what() const noexcept
{
    try {
        return cp::localization().message(key_);
    } catch (...) {
        // A language without a table: the key itself still tells what went wrong.
        return key_;
    }
}

DeviceError::DeviceError(std::uint16_t statusWord, std::string_view message)
    : CpTextError(message.empty() ? text("CP-008027") : std::string(message)), code_(statusWord)
{
}

FunctionCanceled::FunctionCanceled(std::string_view message)
    : CpTextError(message.empty() ? text("CP-008011") : std::string(message))
{
}

CryptoTypeNotAllowed::CryptoTypeNotAllowed(std::string_view cryptoType)
    : CpTextError(textWith("CP-008003", std::string(cryptoType)))
{
}

namespace
{

std::string unsupportedText(std::string_view cryptoType)
{
    const std::string name = crypto::getName(cryptoType); // UnknownCryptoType for a type without a row
    return name.empty() ? text("CP-008036") : textWith("CP-008037", encoding::utf8_to_cp1251(name));
}

std::string invalidPasswordText(std::int32_t tries)
{
    if (tries <= 0)
        throw KeyBlocked();
    if (tries >= 5 && tries <= 15)
        return textWith("CP-008007", std::to_string(tries));
    if (tries >= 2 && tries <= 4)
        return textWith("CP-008008", std::to_string(tries));
    if (tries == 1)
        return text("CP-008009");
    return text("CP-008010");
}

} // namespace

UnsupportedCryptoType::UnsupportedCryptoType(std::string_view cryptoType)
    : CpTextError(unsupportedText(cryptoType)), cryptoType_(cryptoType)
{
}

InvalidPassword::InvalidPassword(std::int32_t triesLeft) : CpTextError(invalidPasswordText(triesLeft)), tries_(triesLeft)
{
}

InvalidKeyAlias::InvalidKeyAlias(char symbol)
    : CpTextError(textWith("CP-008020", std::string(1, symbol))), symbol_(symbol)
{
}

KeyAliasAlreadyExist::KeyAliasAlreadyExist(std::string_view aliasUtf8)
    : CpTextError(aliasUtf8.empty() ? text("CP-008021") : textWith("CP-008022", encoding::utf8_to_cp1251(aliasUtf8)))
{
}

KeyIdAlreadyExist::KeyIdAlreadyExist(std::uint64_t externalId)
    : CpTextError(textWith("CP-008024", conv::int_to_hex(externalId, 8, false)))
{
}

Pkcs11LoadError::Pkcs11LoadError(std::string_view modulePath)
    : CpTextError(textWith("CP-008043", std::string(modulePath)))
{
}

#define ORVEX_VERIFY_CERT_ERROR_BODY(Name, Key)                                                              \
    Name::Name(std::uint32_t certNum) : VerifyCertError(certNum, text(Key)) {}

ORVEX_VERIFY_CERT_ERROR_BODY(VerifyCertDecodeError, "CP-017056")
ORVEX_VERIFY_CERT_ERROR_BODY(VerifyCertValidityError, "CP-017057")
ORVEX_VERIFY_CERT_ERROR_BODY(VerifyCertSignatureError, "CP-017058")
ORVEX_VERIFY_CERT_ERROR_BODY(VerifyCertCrlDecodeError, "CP-017059")
ORVEX_VERIFY_CERT_ERROR_BODY(VerifyCertRevokedError, "CP-017060")
ORVEX_VERIFY_CERT_ERROR_BODY(VerifyCertMissedError, "CP-017061")

#undef ORVEX_VERIFY_CERT_ERROR_BODY

InvalidTokenCPC::InvalidTokenCPC()
    : CpTextError(encoding::utf8_to_cp1251("На данном типе токена нельзя создать контейнер для ключей системы "
                                           "КВ.doc.<p>Вам необходимо обратиться в банк для замены токена"))
{
}

AlreadyInitializedTokenCPC::AlreadyInitializedTokenCPC()
    : CpTextError(encoding::utf8_to_cp1251("Токен уже содержит контейнеры для ключей системы КВ.doc"))
{
}

NoMemoryTokenCPC::NoMemoryTokenCPC()
    : CpTextError(encoding::utf8_to_cp1251("Для создания контейнера для ключей системы КВ.doc недостаточно места"))
{
}
