/*
 * Checks how the store reads, replaces and protects its key-information files in the directory
 * D001: one record per key in C0xx, and packed XML documents in A001 and A003. A test builds XML
 * with document(), puts it on a card through appletWith() or as a file of its own, lets a token
 * work on it, and then inspects the card's files and the commands sent. A document is replaced in
 * a fixed order, the old one saved as a copy in A002, the main file rewritten, the copy removed,
 * so that a card pulled at any step still holds one readable document.
 */
#include "devices/pelmo2key/KeysInfoPacking.h"
#include "devices/pelmo2key/Pelmo2Key.h"

#include "devices/pelmo2key/tests/AppletFixture.h"
#include "devices/token/TokenGuards.h"
#include "provider/errors/ProviderErrors.h"

#include <map>

namespace
{

using cardsim::from_hex;
using KeysInfoFilesTest = AppletTest<>;

// The alias goes in unescaped, so it must not hold quotes or markup. Document keys always get
// system 3, which lets a test tell them from keys made with another system id. For "old one" and 2
// the element has Key ID 1002 and EXT_ID 2.
std::string keyElement(const std::string& alias, int id)
{
    return "<K ALIAS=\"" + alias + "\"><System ID=\"3\"/><Key ID=\"" + std::to_string(1000 + id) +
           "\" EXT_ID=\"" + std::to_string(id) +
           "\"><algorithm PARAMS_NAME=\"id-GostR3410-2001-CryptoPro-A-ParamSet\"/></Key></K>";
}

// No keys gives "<Keys></Keys>", which is not the same as the empty string that stands for an
// empty document in appletWith().
std::string document(const std::vector<std::pair<std::string, int>>& keys)
{
    std::string text = "<Keys>";
    for (const auto& [alias, id] : keys)
        text += keyElement(alias, id);
    return text + "</Keys>";
}

// The document lands in A001; unfinished also puts the copy A002 beside it, as a write stopped
// half-way leaves them.
std::shared_ptr<cardsim::Pelmo2KeyCard> appletWith(const std::string& legacy, bool unfinished = false)
{
    cardsim::Pelmo2KeyCard::Options options;
    options.legacy_document = legacy;
    options.unfinished_write = unfinished;
    return std::make_shared<cardsim::Pelmo2KeyCard>(options);
}

std::vector<std::string> aliases(const KeyStore& store)
{
    std::vector<std::string> out;
    for (const auto& [alias, key] : store.getKeys())
        out.push_back(alias);
    return out;
}

TEST_F(KeysInfoFilesTest, ARecordReplacesItsFile)
{
    plug();
    // The old file is longer than the new record, 50 bytes against 20. Writing over it in place
    // would leave 30 old bytes at the end, which the last check would catch.
    auto old = std::make_unique<cardsim::File>();
    old->fid = 0xC006;
    old->content.assign(50, 0xEE);
    card->app()->add(std::move(old));
    Pelmo2Key token(reader);
    TokenSession session(&token);
    pcsc_fake::clear_transcript();
    ByteVector record(20);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(i + 1);
    token.writeKeyInfoFile(FileName(0xC0, 0x06), record);
    // Delete, create, activate, write: the file is made anew with the record's exact size. 80 02
    // 00 14 in the template is 20 bytes, and the write carries the same 14 as its length.
    EXPECT_EQ(heads(64), (std::vector<std::string>{
                             "00 A4 08 0C 04 D0 01 C0 06",
                             "00 A4 08 0C 02 D0 01",
                             "00 E4 00 00 02 C0 06",
                             "00 E0 00 00 15 62 13 80 02 00 14 82 01 01 83 02 C0 06 86 06 00 FF 00 00 00 FF",
                             "00 44 00 00 02 C0 06",
                             "00 D6 00 00 14 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14",
                         }));
    EXPECT_EQ(card->find({0xD001, 0xC006})->content, record);
}

TEST_F(KeysInfoFilesTest, ALongDocumentGoesInTwoPieces)
{
    plug();
    Pelmo2Key token(reader);
    TokenSession session(&token);
    pcsc_fake::clear_transcript();
    // 300 bytes do not fit one write, so they go as F0, 240 bytes, at offset 0 and 3C, 60 bytes,
    // at offset 00 F0. The template holds the full size, 01 2C.
    token.writeKeyInfoFile(KEYS_FILE_NAME, ByteVector(300, 0x42));
    const auto lines = heads(13);
    ASSERT_EQ(lines.size(), 7u); // select, select DF, delete the old file, create, activate, two writes
    EXPECT_EQ(lines[3].substr(0, 32), "00 E0 00 00 15 62 13 80 02 01 2C");
    EXPECT_EQ(lines[5], "00 D6 00 00 F0 42 42 42 42 42 42 42 42");
    EXPECT_EQ(lines[6], "00 D6 00 F0 3C 42 42 42 42 42 42 42 42");
}

TEST_F(KeysInfoFilesTest, DocumentKeysJoinTheList)
{
    plug(appletWith(document({{"old one", 2}, {"shared", 4}})));
    auto second = std::make_unique<cardsim::File>();
    second->fid = 0xA003;
    second->content = cardsim::pack_keys_document(document({{"second doc", 6}}));
    // The simulator keeps size apart from content, so both are set together.
    second->size = static_cast<std::uint16_t>(second->content.size());
    card->app()->add(std::move(second));
    Pelmo2Key token(reader);
    // The alias "shared" now exists twice, in this record with system 9 and in the document with
    // system 3.
    token.createNewKey("shared", 9, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"pw");
    EXPECT_EQ(aliases(token), (std::vector<std::string>{"old one", "second doc", "shared"}));
    // The document's key of the same alias comes later and replaces the record's.
    EXPECT_EQ(token.getKeys().at("shared")->systemId(), 3);
    EXPECT_EQ(token.getKeys().at("old one")->cryptoType(), "pelmo2key");
}

TEST_F(KeysInfoFilesTest, TheCopyIsReadFirst)
{
    plug(appletWith(document({{"from main", 2}}), true));
    // The copy gets an alias of its own, so the text returned shows which of the two files was
    // read.
    card->find({0xD001, 0xA002})->content = cardsim::pack_keys_document(document({{"from copy", 2}}));
    card->find({0xD001, 0xA002})->size =
        static_cast<std::uint16_t>(card->find({0xD001, 0xA002})->content.size());
    Pelmo2Key token(reader);
    TokenSession session(&token);
    pcsc_fake::clear_transcript();
    const auto text = token.readGlobalKeysInfoFile(KEYS_FILE_NAME, KEYS_COPY_FILE_NAME);
    EXPECT_NE(text.find("from copy"), std::string::npos);
    // The main document is not even selected while the copy is sound.
    for (const auto& line : heads(16))
        EXPECT_EQ(line.find("A0 01"), std::string::npos) << line;

    // A copy cut short by an interrupted write falls back to the main document.
    auto& copy = card->find({0xD001, 0xA002})->content;
    // Ten bytes are the eight of the gzip trailer and two of the compressed data before it.
    copy.resize(copy.size() - 10);
    card->find({0xD001, 0xA002})->size = static_cast<std::uint16_t>(copy.size());
    EXPECT_NE(token.readGlobalKeysInfoFile(KEYS_FILE_NAME, KEYS_COPY_FILE_NAME).find("from main"),
              std::string::npos);
}

TEST_F(KeysInfoFilesTest, ACardPulledAfterTheCopyKeepsTheDocument)
{
    plug(appletWith(document({{"old", 2}})));
    const auto original = card->find({0xD001, 0xA001})->content;
    {
        // The block ends the session and the token before the card is put back, so the second half
        // starts with a store that remembers nothing.
        Pelmo2Key token(reader);
        TokenSession session(&token);
        // The delete of the main file is the first step that could lose data, and by then the copy
        // must be complete.
        pcsc_fake::fault_on_command(from_hex("00 E4 00 00 02 A0 01"), pcsc_fake::remove_fault());
        EXPECT_THROW(
            token.writeGlobalKeysInfoFile(document({{"new", 4}}), KEYS_FILE_NAME, KEYS_COPY_FILE_NAME),
            DeviceNotFound);
    }
    EXPECT_EQ(card->find({0xD001, 0xA002})->content, original);
    // The same card object goes back in, with its files as the removal left them.
    plug(card);
    Pelmo2Key token(reader);
    token.updateKeysInfo();
    EXPECT_EQ(aliases(token), (std::vector<std::string>{"old"}));

    // The next write keeps the copy as the backup and removes it once the main file is written.
    TokenSession session(&token);
    pcsc_fake::clear_transcript();
    token.writeGlobalKeysInfoFile(document({{"new", 4}}), KEYS_FILE_NAME, KEYS_COPY_FILE_NAME);
    EXPECT_EQ(card->find({0xD001, 0xA002}), nullptr);
    // Twenty bytes of a CREATE reach past the file id in its template, so making A002 again would
    // show here. Writing the copy anew would put the only good document at risk.
    for (const auto& line : heads(20))
        EXPECT_EQ(line.find("83 02 A0 02"), std::string::npos) << "the kept copy was written again: " << line;
    EXPECT_NE(keysinfo::unpackData(card->find({0xD001, 0xA001})->content).find("\"new\""), std::string::npos);
}

TEST_F(KeysInfoFilesTest, ADamagedDocumentSurvivesTheFirstPinChange)
{
    plug(appletWith(document({{"old", 2}})));
    auto& main = card->find({0xD001, 0xA001})->content;
    // Byte 20 lies behind the ten-byte gzip header, so the file still looks like a document but no
    // longer unpacks. The length stays the same, and size needs no change.
    main[20] ^= 0x5A;
    const auto damaged = main;
    auto second = std::make_unique<cardsim::File>();
    second->fid = 0xA003;
    second->content = cardsim::pack_keys_document(document({{"intact", 6}}));
    second->size = static_cast<std::uint16_t>(second->content.size());
    card->app()->add(std::move(second));

    Pelmo2Key token(reader);
    token.createNewKey("record", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"pw");
    // The damaged document adds no keys and does not stop the others from being listed.
    EXPECT_EQ(aliases(token), (std::vector<std::string>{"intact", "record"}));
    token.changePin(L"1234");
    // What cannot be read is not replaced by an empty document, so its bytes stay available.
    EXPECT_EQ(card->find({0xD001, 0xA001})->content, damaged);
    EXPECT_EQ(card->find({0xD001, 0xA002}), nullptr);
    // The sound document was written again, now under the PIN.
    EXPECT_EQ(card->find({0xD001, 0xA003})->sa, from_hex("7F FF 7F 7F 7F FF"));
    EXPECT_EQ(card->find({0xD001, 0xA004}), nullptr);
    EXPECT_EQ(aliases(token), (std::vector<std::string>{"intact", "record"}));
}

// The status word is the last two bytes, high byte first: 90 00 gives 0x9000. The answer must have
// at least two bytes.
std::uint16_t statusOf(const cardsim::Bytes& answer)
{
    return static_cast<std::uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
}

// After the first PIN every key-information document answers only to it, whatever the card held
// before (an empty document, a sound one, a damaged one, a damaged one beside the copy of an unfinished
// write): a program without the PIN can neither read, rewrite nor delete them. The simulator enforces
// each file's own security attributes.
TEST_F(KeysInfoFilesTest, AfterTheFirstPinTheDocumentsAnswerOnlyToIt)
{
    // With unfinished set there are two files, A001 and its copy A002, and damaged then spoils
    // both, so that no readable document is left to fall back on.
    struct Case {
        const char* name;
        std::string legacy;
        bool damaged;
        bool unfinished;
    };
    const Case cases[] = {{"empty document", "", false, false},
                          {"sound document", document({{"old", 2}}), false, false},
                          {"damaged document", document({{"old", 2}}), true, false},
                          {"damaged document and its copy", document({{"old", 2}}), true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plug(appletWith(c.legacy, c.unfinished));
        if (c.damaged) {
            for (const std::uint16_t fid : {0xA001, 0xA002})
                if (auto* file = card->find({0xD001, fid}))
                    file->content[20] ^= 0x5A;
        }
        std::map<std::uint16_t, cardsim::Bytes> before;
        for (const std::uint16_t fid : {0xA001, 0xA002})
            if (auto* file = card->find({0xD001, fid}))
                before[fid] = file->content;

        Pelmo2Key token(reader);
        token.changePin(L"1234");
        // Taken from the card so that VERIFY can be sent directly below, without the token. The
        // length byte 08 there relies on a hash of eight bytes.
        const auto pinHash = card->reference(0x7F)->value;
        // Damaged documents are kept as they were, only protected.
        if (c.damaged)
            for (const auto& [fid, content] : before)
                EXPECT_EQ(card->find({0xD001, fid})->content, content) << std::hex << fid;

        for (const std::uint16_t fid : {0xA001, 0xA002, 0xA003, 0xA004}) {
            auto* file = card->find({0xD001, fid});
            // The two documents must exist after the change in every case; the copies are checked
            // only where one is left.
            if (fid == 0xA001 || fid == 0xA003)
                ASSERT_NE(file, nullptr) << std::hex << fid;
            if (file == nullptr)
                continue;
            SCOPED_TRACE(fid);
            // 7F is the PIN's reference, here in each place that held 00 before the first PIN.
            EXPECT_EQ(file->sa, from_hex("7F FF 7F 7F 7F FF"));
            const auto hi = static_cast<std::uint8_t>(fid >> 8);
            const auto lo = static_cast<std::uint8_t>(fid);
            // The PIN was verified by the token, and again at the end of the previous round.
            // Without the reset those rights would still hold and the refusals below would not
            // appear.
            card->reset();
            EXPECT_EQ(statusOf(card->transmit({0x00, 0xA4, 0x08, 0x0C, 0x04, 0xD0, 0x01, hi, lo})), 0x9000);
            EXPECT_EQ(statusOf(card->transmit({0x00, 0xB0, 0x00, 0x00, 0x01})), 0x6982);
            EXPECT_EQ(statusOf(card->transmit({0x00, 0xD6, 0x00, 0x00, 0x01, 0x00})), 0x6982);
            // The delete names a file within the selected directory, so the directory is selected
            // first.
            EXPECT_EQ(statusOf(card->transmit({0x00, 0xA4, 0x08, 0x0C, 0x02, 0xD0, 0x01})), 0x9000);
            EXPECT_EQ(statusOf(card->transmit({0x00, 0xE4, 0x00, 0x00, 0x02, hi, lo})), 0x6982);
            // With the PIN the same deletion is taken.
            cardsim::Bytes verify{0x00, 0x20, 0x00, 0x7F, 0x08};
            verify.insert(verify.end(), pinHash.begin(), pinHash.end());
            EXPECT_EQ(statusOf(card->transmit(verify)), 0x9000);
            // Last in the round, because it really removes the file.
            EXPECT_EQ(statusOf(card->transmit({0x00, 0xE4, 0x00, 0x00, 0x02, hi, lo})), 0x9000);
        }
    }
}

} // namespace
