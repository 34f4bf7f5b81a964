#include "base/json/Base64.h"
#include "base/l10n/BaseTexts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

namespace
{

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// RFC 4648, section 10 (BASE64 test vectors); the URL-safe alphabet gives the same text for them.
const std::pair<const char*, const char*> RFC4648_BASE64[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsInBothAlphabets)
{
    for (const auto& [plain, encoded] : RFC4648_BASE64) {
        EXPECT_EQ(conv::binary_to_base64(bytesOf(plain)), encoded);
        EXPECT_EQ(conv::binary_to_base64UrlSafe(bytesOf(plain)), encoded);
        EXPECT_EQ(conv::base64_to_binary(encoded), bytesOf(plain));
        EXPECT_EQ(conv::base64UrlSafe_to_binary(encoded), bytesOf(plain));
        EXPECT_EQ(conv::string_to_base64(plain), encoded);
        EXPECT_EQ(conv::base64_to_string(encoded), plain);
    }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoCharacters)
{
    const Bytes bytes{0xFB, 0xFF, 0xBF};
    EXPECT_EQ(conv::binary_to_base64(bytes), "+/+/");
    EXPECT_EQ(conv::binary_to_base64UrlSafe(bytes), "-_-_");
    EXPECT_EQ(conv::base64_to_binary("+/+/"), bytes);
    EXPECT_EQ(conv::base64UrlSafe_to_binary("-_-_"), bytes);
    EXPECT_THROW(conv::base64_to_binary("-_-_"), std::invalid_argument);
    EXPECT_THROW(conv::base64UrlSafe_to_binary("+/+/"), std::invalid_argument);
    EXPECT_EQ(conv::binary_to_base64UrlSafe(Bytes{0xFF}), "_w==");
}

struct DecodeCase {
    std::string text;
    bool valid;
    Bytes expected;
};

TEST(Base64, DecodingAcceptsOnlyCanonicalText)
{
    const DecodeCase cases[] = {
        {"Zm9v", true, bytesOf("foo")},
        {"Zg==", true, bytesOf("f")},
        {"Zm8=", true, bytesOf("fo")},
        {"", true, {}},
        {"Zm9v\n", true, bytesOf("foo")},
        {"Zm\r\n9v", true, bytesOf("foo")},
        {"Z\nm\n9\nv", true, bytesOf("foo")},
        {"Zg==\n", false, {}},
        {"Zg", false, {}},
        {"Zm8", false, {}},
        {"Zm9v====", false, {}},
        {"Z===", false, {}},
        {"Zh==", false, {}}, // unused bits not zero
        {"Zm9=", false, {}}, // unused bits not zero
        {"Zm 9v", false, {}},
        {" Zm9v", false, {}},
        {"Zm9v ", false, {}},
        {"Zg=", false, {}},
        {"Zg=a", false, {}},
        {"====", false, {}},
        {"Zm9v\0garbage"s, true, bytesOf("foo")},
        {"Zg==\0x"s, true, bytesOf("f")},
        {"Zm9v\xC0", false, {}},
    };
    for (const auto& c : cases) {
        if (c.valid)
            EXPECT_EQ(conv::base64_to_binary(c.text), c.expected) << ::testing::PrintToString(c.text);
        else
            EXPECT_THROW(conv::base64_to_binary(c.text), std::invalid_argument)
                << ::testing::PrintToString(c.text);
    }
}

TEST(Base64, ErrorTextFollowsTheLanguage)
{
    qs::localization().setLanguage(Language::EN);
    try {
        conv::base64_to_binary("Zg");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "String is not Base64");
    }
    qs::localization().setLanguage(Language::RU);
    try {
        conv::base64UrlSafe_to_binary("Zg");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), qs::localization().message("QS-0001"));
    }
}

std::string coreutilsBase64(const Bytes& bytes)
{
    char path[] = "/tmp/base64XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp");
    close(fd);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    FILE* pipe = popen((std::string("base64 -w0 ") + path).c_str(), "r");
    std::string out;
    char buffer[4096];
    std::size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (!pipe || pclose(pipe) != 0)
        throw std::runtime_error("base64 tool failed");
    unlink(path);
    return out;
}

TEST(Base64, AgreesWithCoreutilsAndRoundTrips)
{
    std::mt19937 generator(7);
    for (std::size_t size : {1, 2, 3, 4, 5, 63, 64, 65, 1000, 4097}) {
        Bytes bytes(size);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(generator());
        const std::string text = conv::binary_to_base64(bytes);
        EXPECT_EQ(text, coreutilsBase64(bytes)) << size;
        EXPECT_EQ(conv::base64_to_binary(text), bytes);
        EXPECT_EQ(conv::base64UrlSafe_to_binary(conv::binary_to_base64UrlSafe(bytes)), bytes);
    }
}

} // namespace
