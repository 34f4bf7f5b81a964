/*
 * Reads a command's params into the forms the cases work with: an encoding name, decoded byte
 * strings and secrets as wide text. A case asks for the encoding first and hands that name to the
 * decoding, so one command reads and answers its bytes in the same format.
 */
#include "commands/crypto/CommandParams.h"

#include "base/json/BinaryFormat.h"
#include "base/text/Encoding.h"
#include "base/text/SecureZero.h"

namespace crypto_command
{

std::string binaryFormat(json_api::CommandId id, const nlohmann::json& params)
{
    switch (static_cast<std::uint32_t>(id)) {
    case 172:
        return params.value("format", std::string("base64"));
    case 502:
    case 503:
        return params.value("format", std::string("base64UrlSafe"));
    default:
        return params.value("format", std::string("hex"));
    }
}

std::vector<std::vector<std::uint8_t>> binaryList(const nlohmann::json& params, const char* key,
                                                  const std::string& format)
{
    // A missing member goes to the converter as a JSON null, not as an error.
    return conv::json_to_binary_array(params.value(key, nlohmann::json()), format);
}

SecretWString secretParam(const nlohmann::json& params, const char* key)
{
    if (!params.is_object()) {
        (void)params.value(key, std::string()); // raises the library's type error
        return {};
    }
    const auto member = params.find(key);
    if (member == params.end())
        return {};
    if (!member->is_string()) {
        (void)member->get<std::string>(); // raises the library's type error
        return {};
    }
    // The conversion reserves the input's length up front, so the text never moves while it grows.
    std::wstring wide = encoding::utf8_to_utf16(member->get_ref<const std::string&>());
    SecretWString secret{std::wstring_view(wide)};
    // The wipe has to follow the building of secret, which reads this buffer through a view. The
    // length is in bytes, hence the factor: a capacity of 16 two-byte characters clears 32 bytes.
    qs::secureZero(wide.data(), wide.capacity() * sizeof(wchar_t));
    return secret;
}

} // namespace crypto_command
