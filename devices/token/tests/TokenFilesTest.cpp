/*
 * Checks the file operations of the token base by the exact command bytes they send and by what
 * they leave in the simulated file. The fixture connects, selects the 65535-byte file E0 01 and
 * clears the transcript, so a test starts with that file current and no commands recorded. The
 * tests then compare the transcript with worked-out offsets and lengths, and the returned or
 * stored bytes with the card's own content.
 */
#include "devices/token/tests/RecordingToken.h"

#include "devices/apdu/ApduErrors.h"
#include "testing/cardsim/hex.h"
#include "testing/cardsim/pelmo2key_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

namespace
{

using cardsim::from_hex;

const std::string reader = "Orvex Sim 00 00";

// File operations of the token base on the applet's simulator, connected and inside D0 01.
class TokenFilesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pcsc_fake::reset();
        pcsc_fake::add_reader(reader);
        pcsc_fake::insert_card(reader, card, SCARD_PROTOCOL_T1);
        auto file = std::make_unique<cardsim::File>();
        file->fid = 0xE001;
        file->content.resize(65535);
        // The pattern repeats every 256 bytes, not every 240, so a piece taken from a wrong offset
        // shows: offset 0 holds 00 and offset 240 holds 90.
        for (std::size_t i = 0; i < file->content.size(); ++i)
            file->content[i] = static_cast<std::uint8_t>(i * 7);
        file->size = 0xFFFF;
        card->app()->add(std::move(file));
        token.connect();
        token.selectFile(from_hex("D0 01 E0 01"), false, select_file::BY_PATH_FROM_MF);
        // Drops the connect and select traffic, so that indexes into sent() count from the test's
        // own first command.
        pcsc_fake::clear_transcript();
    }
    void TearDown() override
    {
        token.disconnect();
        pcsc_fake::reset();
    }
    std::vector<cardsim::Bytes> sent() const
    {
        std::vector<cardsim::Bytes> commands;
        for (const auto& exchange : pcsc_fake::transcript())
            commands.push_back(exchange.command);
        return commands;
    }

    std::shared_ptr<cardsim::Pelmo2KeyCard> card = std::make_shared<cardsim::Pelmo2KeyCard>();
    RecordingToken token{reader};
};

TEST_F(TokenFilesTest, ReadsIn240BytePieces)
{
    EXPECT_TRUE(token.readBinaryData(0).empty());
    EXPECT_TRUE(sent().empty());

    // One byte over a piece: F0 bytes at offset 00 00, then 1 byte at offset 00 F0.
    EXPECT_EQ(token.readBinaryData(241), ByteVector(card->find({0xD001, 0xE001})->content.begin(),
                                                    card->find({0xD001, 0xE001})->content.begin() + 241));
    EXPECT_EQ(sent(), (std::vector<cardsim::Bytes>{from_hex("00 B0 00 00 F0"), from_hex("00 B0 00 F0 01")}));

    pcsc_fake::clear_transcript();
    // 65535 bytes are 273 pieces of 240, which end at 65520 (FF F0), and a last piece of 15 (0F),
    // hence 274 commands.
    EXPECT_EQ(token.readBinaryData(65535), card->find({0xD001, 0xE001})->content);
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 274u);
    EXPECT_EQ(commands.back(), from_hex("00 B0 FF F0 0F"));
}

TEST_F(TokenFilesTest, WritesIn240BytePieces)
{
    // One byte more than a 16-bit size can state. The refusal must come before the first command,
    // which the empty transcript below checks for this call and for the empty write.
    EXPECT_THROW(token.writeBinaryData(ByteVector(65536, 1)), std::invalid_argument);
    token.writeBinaryData({});
    EXPECT_TRUE(sent().empty());

    // Exactly two pieces, so a stray empty third command would break the count.
    ByteVector data(480);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    token.writeBinaryData(data);
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(ByteVector(commands[0].begin(), commands[0].begin() + 5), from_hex("00 D6 00 00 F0"));
    EXPECT_EQ(ByteVector(commands[1].begin(), commands[1].begin() + 5), from_hex("00 D6 00 F0 F0"));
    EXPECT_EQ(ByteVector(card->find({0xD001, 0xE001})->content.begin(),
                         card->find({0xD001, 0xE001})->content.begin() + 480),
              data);

    // The last piece of a full-size file, at offset FF F0.
    token.writeBinaryData(ByteVector(65535, 0x5A));
    const auto last = sent().back();
    EXPECT_EQ(ByteVector(last.begin(), last.begin() + 5), from_hex("00 D6 FF F0 0F"));
    EXPECT_EQ(card->find({0xD001, 0xE001})->content, ByteVector(65535, 0x5A));
}

TEST_F(TokenFilesTest, MissingFiles)
{
    EXPECT_FALSE(token.selectFile(from_hex("D0 01 E0 09"), true, select_file::BY_PATH_FROM_MF));
    EXPECT_THROW(token.selectFile(from_hex("D0 01 E0 09"), false, select_file::BY_PATH_FROM_MF),
                 apdu::FileNotFound);
    EXPECT_TRUE(
        token.getFileMeta(FileName(FileName(0xD0, 0x01), FileName(0xE0, 0x09)), select_file::BY_PATH_FROM_MF)
            .empty());
    EXPECT_FALSE(token.deleteFile(FileName(0xE0, 0x09), true));
    EXPECT_THROW(token.deleteFile(FileName(0xE0, 0x09), false), apdu::FileNotFound);
    EXPECT_EQ(sent().front(), from_hex("00 A4 08 0C 04 D0 01 E0 09"));
    // Index 2, because the two selects above sent one command each. P2 is 04 here to ask for the
    // file control parameters, where the plain select uses 0C and gets no data back.
    EXPECT_EQ(sent()[2], from_hex("00 A4 08 04 04 D0 01 E0 09"));

    const FileMeta meta =
        token.getFileMeta(FileName(FileName(0xD0, 0x01), FileName(0xE0, 0x01)), select_file::BY_PATH_FROM_MF);
    EXPECT_EQ(meta.size(), 0xFFFF);
    EXPECT_EQ(meta.id(), from_hex("E0 01"));
}

} // namespace
