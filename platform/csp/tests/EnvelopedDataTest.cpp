// The enveloped-message reader of the CSP against a message that openssl's GOST engine made
// (fixtures/make-enveloped-fixtures.sh): it opens, and no change of one byte makes the reader or
// the engine behind it do anything but answer or refuse.

#include "platform/csp/core/CspError.h"
#include "platform/csp/core/EnvelopedData.h"
#include "platform/csp/core/GostKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

using namespace csp;

namespace
{

der::Bytes fixture(const std::string& name)
{
    std::ifstream in(std::string(ORVEX_CSP_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return der::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class EnvelopedDataTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_FALSE(message.empty()); }

    // The content, or the CSP's code of the refusal.
    std::variant<der::Bytes, unsigned> decrypt(const der::Bytes& bytes)
    {
        try {
            EnvelopedMessage parsed(bytes);
            if (!parsed.namesRecipient(certificate.get()))
                return CRYPT_E_RECIPIENT_NOT_FOUND;
            return parsed.open(key.get(), certificate.get());
        } catch (const CspError& error) {
            return error.code();
        }
    }

    // the engine decodes the GOST key and the certificate's public key
    ENGINE* const engine = gostEngine();
    const der::Bytes message = fixture("enveloped-message.der");
    const der::Bytes content = fixture("enveloped-content.txt");
    const PkeyPtr key = gostKeyFromPrivateKeyInfo(fixture("enveloped-key.p8"));
    const X509Ptr certificate = decodeCertificate(fixture("enveloped-cert.der"));
};

// Where the content-encryption parameters of the fixture are: SEQUENCE { OCTET STRING (8), OBJECT }.
std::size_t parametersAt(const der::Bytes& message)
{
    static const std::uint8_t start[] = {0x30, 0x15, 0x04, 0x08};
    const auto found = std::search(message.begin(), message.end(), std::begin(start), std::end(start));
    EXPECT_NE(found, message.end());
    return static_cast<std::size_t>(found - message.begin());
}

} // namespace

TEST_F(EnvelopedDataTest, OpensslMessageOpens)
{
    const auto result = decrypt(message);
    ASSERT_TRUE(std::holds_alternative<der::Bytes>(result)) << std::get<unsigned>(result);
    EXPECT_EQ(std::get<der::Bytes>(result), content);
}

// Each of these made the engine crash while it read the parameters.
TEST_F(EnvelopedDataTest, MalformedContentEncryptionParametersAreBadData)
{
    const std::size_t at = parametersAt(message);
    struct Change {
        const char* name;
        std::size_t offset; // from the parameters' SEQUENCE
        std::uint8_t value;
    };
    const Change changes[] = {
        {"IV tag", 2, 0x05},         {"IV tag constructed", 2, 0x24}, {"IV shorter", 3, 0x07},
        {"IV empty", 3, 0x00},       {"IV longer", 3, 0x09},          {"parameter set tag", 12, 0x04},
        {"parameter set shorter", 13, 0x08}, {"parameter set longer", 13, 0x0A},
        {"parameter set empty", 13, 0x00},   {"parameters not a SEQUENCE", 0, 0x31},
        {"unknown parameter set", 22, 0x02},
    };
    for (const Change& change : changes) {
        der::Bytes changed = message;
        changed[at + change.offset] = change.value;
        const auto result = decrypt(changed);
        ASSERT_TRUE(std::holds_alternative<unsigned>(result)) << change.name;
        EXPECT_EQ(std::get<unsigned>(result), static_cast<unsigned>(NTE_BAD_DATA)) << change.name;
    }
}

// Every byte of the message changed in turn (its bits inverted, then its low bit): whatever the
// reader and the engine answer, they answer.
TEST_F(EnvelopedDataTest, EveryChangedByteIsAnsweredOrRefused)
{
    std::size_t opened = 0;
    for (std::size_t i = 0; i < message.size(); ++i) {
        for (const std::uint8_t mask : {std::uint8_t{0xFF}, std::uint8_t{0x01}}) {
            der::Bytes changed = message;
            changed[i] ^= mask;
            if (std::holds_alternative<der::Bytes>(decrypt(changed)))
                ++opened;
        }
    }
    // bytes outside what is checked (the certificate's name, unused bits) may still open
    EXPECT_LT(opened, message.size());
}
