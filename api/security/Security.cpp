#include "api/security/Security.h"

#include "api/security/Hmac.h"
#include "api/security/InstallationKeys.h"
#include "api/security/PathToken.h"
#include "base/errors/CommandErrors.h"
#include "base/text/Hex.h"
#include "base/text/LocalInfo.h"
#include "base/text/SecureZero.h"
#include "crypto/gost/Gost28147CTR.h"
#include "crypto/gost/Gost3411.h"

#include <stdexcept>

namespace security
{
namespace
{

template <std::size_t N>
std::vector<std::uint8_t> bytes(const std::array<std::uint8_t, N>& array)
{
    return {array.begin(), array.end()};
}

constexpr std::size_t MAX_PATH_BYTES = 4095;

// Constant-time comparison, so that a page cannot learn the authenticator digit by digit.
bool sameBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    if (a.size() != b.size())
        return false;
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= a[i] ^ b[i];
    return difference == 0;
}

} // namespace

std::string pathTokenMac(const std::vector<std::uint8_t>& body)
{
    std::vector<std::uint8_t> key = bytes(installationKeys().tokenMacKey);
    std::vector<std::uint8_t> mac = hmacSha256(key, body);
    qs::secureZero(&key);
    mac.resize(PATH_TOKEN_MAC_DIGITS / 2);
    return conv::bytes_to_hex(mac);
}

std::string encryptPath(std::string_view path)
{
    if (path.empty())
        return {};
    if (path.size() > MAX_PATH_BYTES)
        throw std::invalid_argument("path too big");
    const InstallationKeys& keys = installationKeys();
    std::vector<std::uint8_t> key = bytes(keys.pathKey);
    const std::vector<std::uint8_t> cipher =
        encrypt(std::vector<std::uint8_t>(path.begin(), path.end()), bytes(keys.pathSync), key);
    qs::secureZero(&key);

    std::vector<std::uint8_t> body;
    body.reserve(2 + cipher.size());
    body.push_back(static_cast<std::uint8_t>(cipher.size() >> 8));
    body.push_back(static_cast<std::uint8_t>(cipher.size() & 0xFF));
    body.insert(body.end(), cipher.begin(), cipher.end());
    return conv::bytes_to_hex(body) + pathTokenMac(body);
}

std::string decryptPath(std::string_view token)
{
    if (token.size() < 3 + PATH_TOKEN_MAC_DIGITS)
        throw InvalidParam();
    const std::string_view bodyText = token.substr(0, token.size() - PATH_TOKEN_MAC_DIGITS);
    const std::vector<std::uint8_t> body = conv::hex_to_bytes(bodyText);
    const std::vector<std::uint8_t> mac = conv::hex_to_bytes(token.substr(bodyText.size()));
    if (!sameBytes(mac, conv::hex_to_bytes(pathTokenMac(body))))
        throw InvalidParam();

    const std::size_t length = (static_cast<std::size_t>(body[0]) << 8) | body[1];
    if (length == 0 || length > body.size() - 2)
        throw InvalidParam();
    const InstallationKeys& keys = installationKeys();
    std::vector<std::uint8_t> key = bytes(keys.pathKey);
    const std::vector<std::uint8_t> plain =
        encrypt(std::vector<std::uint8_t>(body.begin() + 2, body.begin() + 2 + static_cast<std::ptrdiff_t>(length)),
                bytes(keys.pathSync), key);
    qs::secureZero(&key);
    return std::string(plain.begin(), plain.end());
}

std::vector<std::uint8_t> encryptByUser(const std::vector<std::uint8_t>& data)
{
    return encryptByUser(data, installationKeys());
}

std::vector<std::uint8_t> encryptByUser(const std::vector<std::uint8_t>& data, const InstallationKeys& keys)
{
    if (data.empty())
        return {};
    const std::string user = qs::userName();
    std::vector<std::uint8_t> material = bytes(keys.userKeyPrefix);
    material.insert(material.end(), user.begin(), user.end());
    std::vector<std::uint8_t> key = gost3411Digest(material);
    qs::secureZero(&material);
    std::vector<std::uint8_t> result = encrypt(data, bytes(keys.userSync), key);
    qs::secureZero(&key);
    return result;
}

} // namespace security
