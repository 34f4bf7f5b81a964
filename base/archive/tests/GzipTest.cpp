#include "base/archive/Gzip.h"
#include "base/fs/tests/TestSupport.h"
#include "base/text/Encoding.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

using testsupport::Bytes;

namespace
{

Bytes randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

Bytes text(std::size_t size)
{
    const std::string line = "The quick brown fox jumps over the lazy dog. ";
    Bytes bytes;
    while (bytes.size() < size)
        bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.resize(size);
    return bytes;
}

bool throwsInflateError(const Bytes& input)
{
    try {
        gzip::inflateBuffer(input);
    } catch (const std::runtime_error& error) {
        return std::string(error.what()) == INFLATE_ERROR.what();
    }
    return false;
}

} // namespace

TEST(GzipTest, EmptyStaysEmpty)
{
    EXPECT_TRUE(gzip::deflateBuffer({}).empty());
    EXPECT_TRUE(gzip::inflateBuffer({}).empty());
}

TEST(GzipTest, RoundTripsAcrossSliceBoundaries)
{
    const std::pair<const char*, Bytes> cases[] = {
        {"one byte", Bytes{0x42}},
        {"one slice", text(16384)},
        {"a slice and a byte", text(16385)},
        {"many slices of text", text(200000)},
        {"random, compresses to more than a slice", randomBytes(100000, 1)},
        {"zeros", Bytes(1 << 20, 0)},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        const Bytes packed = gzip::deflateBuffer(input);
        ASSERT_GE(packed.size(), 18u);
        EXPECT_EQ(packed[0], 0x1F); // RFC 1952 magic and deflate method
        EXPECT_EQ(packed[1], 0x8B);
        EXPECT_EQ(packed[2], 8);
        EXPECT_EQ(gzip::inflateBuffer(packed), input);
    }
    EXPECT_GT(gzip::deflateBuffer(randomBytes(100000, 1)).size(), 16384u);
}

TEST(GzipTest, InteroperatesWithTheGzipTool)
{
    testsupport::TempFolder folder;
    const Bytes input = text(50000);

    testsupport::writeBytes(folder / "ours.gz", gzip::deflateBuffer(input));
    auto unpacked = testsupport::run("gzip -dc '" + folder / "ours.gz" + "'");
    ASSERT_EQ(unpacked.status, 0);
    EXPECT_EQ(testsupport::toBytes(unpacked.output), input);

    testsupport::writeBytes(folder / "plain", input);
    ASSERT_EQ(testsupport::run("gzip -9 -c '" + folder / "plain" + "' > '" + folder / "tool.gz" + "'").status,
              0);
    EXPECT_EQ(gzip::inflateBuffer(testsupport::readBytes(folder / "tool.gz")), input);
}

TEST(GzipTest, FirstMemberOnly)
{
    const Bytes first = text(1000);
    Bytes joined = gzip::deflateBuffer(first);
    const Bytes second = gzip::deflateBuffer(text(77));
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(gzip::inflateBuffer(joined), first);
}

TEST(GzipTest, DamagedInputIsRefused)
{
    const Bytes input = text(40000);
    const Bytes packed = gzip::deflateBuffer(input);

    // A zlib-wrapped stream is not a gzip member.
    Bytes zlibWrapped(compressBound(input.size()));
    uLongf size = zlibWrapped.size();
    ASSERT_EQ(compress2(zlibWrapped.data(), &size, input.data(), input.size(), 9), Z_OK);
    zlibWrapped.resize(size);
    EXPECT_TRUE(throwsInflateError(zlibWrapped));

    // A member cut anywhere, even inside its trailer, is an error, not a shorter result.
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{10}, packed.size() / 2, packed.size() - 4, packed.size() - 1})
        EXPECT_TRUE(throwsInflateError(Bytes(packed.begin(), packed.begin() + static_cast<long>(cut))))
            << cut;

    Bytes corrupted = packed;
    corrupted[corrupted.size() - 6] ^= 0xFF; // the CRC-32 of the trailer
    EXPECT_TRUE(throwsInflateError(corrupted));
    EXPECT_TRUE(throwsInflateError(testsupport::toBytes("not gzip at all")));
}

TEST(GzipTest, ErrorTextsAreFixedWindows1251)
{
    EXPECT_EQ(std::string(DEFLATE_ERROR.what()),
              encoding::utf8_to_cp1251("Ошибка сжатия данных с помощью zlib."));
    EXPECT_EQ(std::string(INFLATE_ERROR.what()),
              encoding::utf8_to_cp1251("Ошибка распаковки данных с помощью zlib."));
}
