/*
 * Checks how two helpers read command parameters: binaryFormat takes the text encoding from
 * "format" and otherwise from the command id, and secretParam returns a secret as wide text.
 */
#include "commands/crypto/CommandParams.h"

#include <gtest/gtest.h>

namespace
{

using crypto_command::binaryFormat;
using crypto_command::secretParam;

TEST(CommandParams, BinaryFormatDefaultsByIdAndFollowsTheParams)
{
    struct Case {
        std::uint32_t id;
        nlohmann::json params;
        const char* format;
    };
    // Without "format" the id decides, as in the first six rows. In the last three the member
    // wins: 172 would default to base64 but answers hex.
    const Case cases[] = {
        {140, nlohmann::json::object(), "hex"},
        {143, {{"data", "00"}}, "hex"},
        {172, nlohmann::json::object(), "base64"},
        {502, nlohmann::json::object(), "base64UrlSafe"},
        {503, nlohmann::json::object(), "base64UrlSafe"},
        {501, nlohmann::json::object(), "hex"},
        {172, {{"format", "hex"}}, "hex"},
        {502, {{"format", "base64"}}, "base64"},
        {140, {{"format", "base64UrlSafe"}}, "base64UrlSafe"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(binaryFormat(json_api::CommandId(c.id), c.params), c.format)
            << c.id << " " << c.params.dump();
}

TEST(CommandParams, BinaryFormatOfAnotherTypeIsTheLibrarysTypeError)
{
    // A wrong type throws instead of falling back to the hex that 140 gives without "format".
    for (const nlohmann::json& params :
         {nlohmann::json{{"format", 5}}, nlohmann::json::array(), nlohmann::json("x")})
        EXPECT_THROW(binaryFormat(json_api::CommandId(140), params), nlohmann::json::type_error)
            << params.dump();
}

TEST(CommandParams, SecretsArriveAsWideText)
{
    EXPECT_EQ(secretParam({{"pinCode", "12345678"}}, "pinCode").view(), L"12345678");
    EXPECT_EQ(secretParam({{"password", "Пароль№1"}}, "password").view(), L"Пароль№1");
    // An empty secret and a missing one look the same to the caller.
    EXPECT_TRUE(secretParam({{"pinCode", ""}}, "pinCode").empty());
    EXPECT_TRUE(secretParam(nlohmann::json::object(), "pinCode").empty());
}

TEST(CommandParams, SecretOfAnotherTypeIsTheLibrarysTypeError)
{
    // Absence counts as empty, but an explicit null does not, neither as the member nor as the
    // whole params.
    for (const nlohmann::json& params :
         {nlohmann::json{{"pinCode", 1234}}, nlohmann::json{{"pinCode", nullptr}}, nlohmann::json::array(),
          nlohmann::json(nullptr)})
        EXPECT_THROW(secretParam(params, "pinCode"), nlohmann::json::type_error) << params.dump();
}

} // namespace
