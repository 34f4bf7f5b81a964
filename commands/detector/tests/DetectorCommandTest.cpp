/*
 * Runs DetectorCommand on scripted facts and a property store in a temporary folder, and checks
 * its error codes, its answers keyed by fact number and what it leaves behind. Each run builds a
 * new command over the same store and facts, so a token or marker made by one run is seen by the
 * next within a test. The remaining tests cover the key store path lookup, the added info and the
 * guard that keeps pages away from the token.
 */
#include "api/entry/PropertyAccess.h"
#include "api/entry/SystemHost.h"
#include "api/properties/ClientProperties.h"
#include "commands/detector/DetectorCommand.h"
#include "commands/detector/EnvironmentInfo.h"
#include "commands/detector/testing/FakeSystemFacts.h"
#include "provider/facade/CryptoProviderRU.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace
{

using detector::testing::FakeSystemFacts;

class DetectorCommandTest : public ::testing::Test
{
  protected:
    // The process id and the test name keep runs and tests apart, since TearDown deletes the whole
    // folder.
    static std::filesystem::path testFolder()
    {
        return std::filesystem::temp_directory_path() /
               ("detector-command-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void SetUp() override
    {
        std::filesystem::create_directories(folder_);
        // The property file exists but its marker does not. The marker's inode is set in advance
        // and is answered once a fingerprint has written the marker.
        facts_.files["/home/anna/.orvexsigner"] = {1};
        facts_.inodes["/home/anna/.orvexsigner.sid"] = 9;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    DetectorCommand command(const nlohmann::json& params, std::uint32_t id = 401, std::string keystore = "")
    {
        return DetectorCommand(json_api::CommandId(id), params, std::move(keystore), store_, facts_);
    }
    // The code is checked with EXPECT, so the result is still returned after a mismatch and the
    // caller's own checks run too.
    nlohmann::json run(const nlohmann::json& params, int expectedCode = 0)
    {
        DetectorCommand handler = command(params);
        handler.execute();
        EXPECT_EQ(handler.error().code(), expectedCode) << params.dump() << " " << handler.error().what();
        return handler.result();
    }
    bool swtStored() const
    {
        // The store reports an absent key by throwing. Any other exception passes through and
        // fails the test instead of counting as not stored.
        try {
            store_.get("SWT");
            return true;
        } catch (const ClientPropertyNotSet&) {
            return false;
        }
    }

    // Must stay declared before store_, whose initialiser builds its path from this member.
    std::filesystem::path folder_ = testFolder();
    FakeSystemFacts facts_;
    ClientProperties store_{(folder_ / "props").string(), false, "", ""};
};

TEST_F(DetectorCommandTest, MissingOrMalformedListIs203)
{
    // The cases are a missing list, an object, a number and null in its place, and parameters that
    // are an array themselves.
    for (const nlohmann::json& params :
         {nlohmann::json::object(), nlohmann::json{{"commandIds", nlohmann::json::object()}},
          nlohmann::json{{"commandIds", 1}}, nlohmann::json{{"commandIds", nullptr}}, nlohmann::json::array()})
        run(params, 203);
}

TEST_F(DetectorCommandTest, EmptyListAnswersEmptyObject)
{
    EXPECT_EQ(run({{"commandIds", nlohmann::json::array()}}), nlohmann::json::object());
}

TEST_F(DetectorCommandTest, NamesAndFingerprint)
{
    const nlohmann::json result = run({{"commandIds", {1, 12}}});
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(result["1"], (nlohmann::json{{"compName", "desk"}, {"userName", "anna"}}));
    const nlohmann::json& dfp = result["12"]["DFP"];
    ASSERT_EQ(dfp.size(), 5u);
    // Each digest is 32 bytes, hence 64 upper-case hex digits.
    for (const auto& digest : dfp)
        EXPECT_TRUE(std::regex_match(digest.get<std::string>(), std::regex("[0-9A-F]{64}"))) << digest;
}

TEST_F(DetectorCommandTest, AddressesAndSystem)
{
    const nlohmann::json result = run({{"commandIds", {2, 3}}});
    EXPECT_EQ(result["2"], (nlohmann::json{{"localIp", "192.168.1.20"}, {"macs", {"0A0B0C0D0E0F"}}}));
    EXPECT_EQ(result["3"], (nlohmann::json{{"type", "Linux"}, {"version", "6.1.0-13-amd64"}, {"bitness", 64},
                                           {"isAdmin", true}}));
}

TEST_F(DetectorCommandTest, UnknownNumberAnywhereIs201AndNothingIsCollected)
{
    for (const std::uint32_t stranger : {13u, 14u, 0u, 4u}) {
        // The unknown number stands alone, last and first. The list with 12 in front shows that
        // all numbers are checked before any fact is collected, since a fingerprint made first
        // would leave a token and a marker behind.
        for (const nlohmann::json& list : {nlohmann::json{stranger}, nlohmann::json{12, stranger},
                                           nlohmann::json{stranger, 1, 12}}) {
            const nlohmann::json result = run({{"commandIds", list}}, 201);
            EXPECT_EQ(result, nlohmann::json::object()) << list;
        }
    }
    EXPECT_FALSE(swtStored());
    EXPECT_EQ(facts_.writes, 0);
}

// Numbers beyond 32 bits were cut to their low bits: 2^32 + 1 asked for fact 1.
TEST_F(DetectorCommandTest, NumbersBeyond32BitsAre201AndDoNotWrap)
{
    // Cut to 32 bits, 4294967308 would become 12 and -4294967295 would become 1, both valid facts.
    // The same holds for 4294967297.0, a floating-point 2^32 + 1, while -0.5 would be truncated to
    // 0.
    for (const nlohmann::json& stranger : {nlohmann::json(4294967297ull), nlohmann::json(4294967308ull),
                                           nlohmann::json(18446744073709551615ull), nlohmann::json(-4294967295ll),
                                           nlohmann::json(4294967297.0), nlohmann::json(-0.5)}) {
        const nlohmann::json result = run({{"commandIds", {stranger}}}, 201);
        EXPECT_EQ(result, nlohmann::json::object()) << stranger;
    }
    // A wrapped 12 would have made a fingerprint, and with it a token and a marker.
    EXPECT_FALSE(swtStored());
    EXPECT_EQ(facts_.writes, 0);
}

TEST_F(DetectorCommandTest, NineIsAlwaysError)
{
    // Number 9 is accepted, unlike 13 or 4: the command succeeds with code 0 and only the entry
    // holds the error text.
    EXPECT_EQ(run({{"commandIds", {9}}}), (nlohmann::json{{"9", "ERROR"}}));
}

TEST_F(DetectorCommandTest, TextElementIs200)
{
    // A list of the right shape with an element of the wrong type gives 200, not the 203 of a
    // malformed list.
    DetectorCommand handler = command({{"commandIds", {1, "2"}}});
    handler.execute();
    EXPECT_EQ(handler.error().code(), 200);
    EXPECT_FALSE(std::string(handler.error().what()).empty());
}

TEST_F(DetectorCommandTest, FailingPartIsErrorAlone)
{
    // Fact 1 needs the computer name and fact 3 does not, so only the entry of fact 1 turns into
    // an error.
    facts_.throwComputer = "uname failed";
    const nlohmann::json result = run({{"commandIds", {1, 3}}});
    EXPECT_EQ(result["1"], "ERROR");
    EXPECT_EQ(result["3"]["type"], "Linux");
}

TEST_F(DetectorCommandTest, UnwritableTokenStoreMakesTheFingerprintError)
{
    // The parent folder does not exist, so a new token cannot be saved. The failure stays inside
    // entry 12: the command's code is 0, and fact 1, asked for after it, is still answered.
    ClientProperties unwritable("/nonexistent/folder/props", false, "", "");
    DetectorCommand handler(json_api::CommandId(401), {{"commandIds", {12, 1}}}, "", unwritable, facts_);
    handler.execute();
    EXPECT_EQ(handler.error().code(), 0);
    EXPECT_EQ(handler.result()["12"], "ERROR");
    EXPECT_EQ(handler.result()["1"]["compName"], "desk");
}

TEST_F(DetectorCommandTest, TokenIsMadeOnceAndReusedSoTheDiskDigestStays)
{
    // The answer is an object keyed by number, so asking for 12 twice gives one entry.
    const nlohmann::json first = run({{"commandIds", {12, 12}}});
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(facts_.writes, 1) << "one marker for both fingerprints";
    const std::string token = store_.get("SWT");
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9A-F]{64}")));
    // A new command on the same store and facts reads back both the token and the marker. The disk
    // text contains both, so making either one again would change its digest.
    const nlohmann::json second = run({{"commandIds", {12}}});
    EXPECT_EQ(store_.get("SWT"), token);
    EXPECT_EQ(first["12"]["DFP"], second["12"]["DFP"]);
}

TEST_F(DetectorCommandTest, KeystorePathReachesTheKeyPart)
{
    facts_.files["/home/anna/store.ks"] = {1};
    facts_.inodes["/home/anna/store.ks"] = 5;
    DetectorCommand withStore = command({{"commandIds", {12}}}, 401, "/home/anna/store.ks");
    withStore.execute();
    const nlohmann::json without = run({{"commandIds", {12}}});
    // Index 3 is the key part, the only one built from the key store path; index 0, the system
    // part, must not depend on it.
    EXPECT_NE(withStore.result()["12"]["DFP"][3], without["12"]["DFP"][3]);
    EXPECT_EQ(withStore.result()["12"]["DFP"][0], without["12"]["DFP"][0]);
}

TEST_F(DetectorCommandTest, OtherIdIsUnknownCommand)
{
    // The list is valid here, so the 201 comes from the command id alone.
    DetectorCommand handler = command({{"commandIds", {1}}}, 400);
    handler.execute();
    EXPECT_EQ(handler.error().code(), 201);
    EXPECT_FALSE(isDetectorCommand(json_api::CommandId(400)));
    EXPECT_TRUE(isDetectorCommand(json_api::CommandId(401)));
    EXPECT_FALSE(isDetectorCommand(json_api::CommandId(402)));
}

// A provider whose current key store is given by the test.
class StubProvider : public CryptoProviderRU
{
  public:
    KeyStoreInfo info;
    bool fail = false;
    KeyStoreInfo getKeyStoreInfo() override
    {
        if (fail)
            throw std::runtime_error("no key store");
        return info;
    }
};

TEST(EnvironmentInfo, FileKeystorePathOnlyForFileStores)
{
    auto provider = std::make_shared<StubProvider>();
    provider->info.type = 1;
    provider->info.id = "/home/anna/keys.ks";
    EXPECT_EQ(getFileKeystorePath(provider), "/home/anna/keys.ks");
    // Among the types tried, only type 1 gives its id back as a path. The id stays set in this
    // loop, so the empty answer is due to the type.
    for (const KeyStoreType other : {0, 2, 3, 6}) {
        provider->info.type = other;
        EXPECT_EQ(getFileKeystorePath(provider), "") << other;
    }
    // A provider that throws counts as having no file store; the exception does not reach the
    // caller.
    provider->fail = true;
    EXPECT_EQ(getFileKeystorePath(provider), "");
    EXPECT_EQ(getFileKeystorePath(getCryptoProvider()), "") << "no store selected";
}

TEST(EnvironmentInfo, AddedInfoIsEmpty)
{
    EXPECT_EQ(getAddedInfo({}, ""), "");
    // A filled list and a path change nothing: the answer stays empty.
    EXPECT_EQ(getAddedInfo({json_api::ExtCommandId(1), json_api::ExtCommandId(13)}, "/k.ks"), "");
}

TEST(PropertyGuard, PagesMayNotTouchTheToken)
{
    EXPECT_FALSE(orvex_signer::mayAccessGlobalProperty("https://bank.example", "SWT", false));
    EXPECT_FALSE(orvex_signer::mayAccessGlobalProperty("https://bank.example", "SWT", true));
    EXPECT_TRUE(orvex_signer::mayAccessGlobalProperty(orvex_signer::SYSTEM_HOST_NAME, "SWT", false));
    EXPECT_TRUE(orvex_signer::mayAccessGlobalProperty(orvex_signer::SYSTEM_HOST_NAME, "SWT", true));
    // The whole key is compared, so a longer key that merely begins with SWT stays open to pages.
    EXPECT_TRUE(orvex_signer::mayAccessGlobalProperty("https://bank.example", "SWTX", true));
}

} // namespace
