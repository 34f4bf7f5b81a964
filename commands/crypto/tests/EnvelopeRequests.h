#pragma once

#include "base/json/BinaryFormat.h"
#include "commands/testing/FakeCryptoProvider.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

// "/x509/encrypt" requests of a given shape, and a provider that answers them with envelopes of the size a
// token makes.
namespace envelope_test
{

// Each item with an entry of 300 bytes per certificate, the key transport of one recipient.
class EnvelopingProvider : public fake::FakeCryptoProvider
{
  public:
    std::vector<ByteVector> cmsEncrypt(const std::vector<ByteVector>& certificates,
                                       const std::vector<ByteVector>& data, std::string_view,
                                       std::string_view) override
    {
        ++calls_;
        std::vector<ByteVector> messages;
        for (const ByteVector& item : data) {
            ByteVector message(item);
            for (std::size_t i = 0; i < certificates.size(); ++i)
                message.insert(message.end(), RECIPIENT_ENTRY, static_cast<std::uint8_t>(i));
            messages.push_back(std::move(message));
        }
        return messages;
    }
    // a message's content is its first byte
    std::vector<ByteVector> cmsDecrypt(const std::vector<ByteVector>& messages, std::string_view) override
    {
        ++calls_;
        std::vector<ByteVector> contents;
        for (const ByteVector& message : messages)
            contents.push_back(ByteVector(message.begin(), message.begin() + 1));
        return contents;
    }
    static constexpr std::size_t RECIPIENT_ENTRY = 300;
    int calls_ = 0;
};

// Certificates of 600 bytes and items of 100 bytes, in base64, for the own module's tokens.
inline nlohmann::json encryptRequest(std::size_t certificates, std::size_t items)
{
    nlohmann::json certificateList = nlohmann::json::array(), itemList = nlohmann::json::array();
    for (std::size_t i = 0; i < certificates; ++i)
        certificateList.push_back(conv::binary_to_format(ByteVector(600, 0x30), "base64"));
    for (std::size_t i = 0; i < items; ++i)
        itemList.push_back(conv::binary_to_format(ByteVector(100, static_cast<std::uint8_t>(i)), "base64"));
    return {{"x509List", certificateList},
            {"dataForEncrypt", itemList},
            {"cryptoType", "zuvovi"},
            {"format", "base64"}};
}

} // namespace envelope_test
