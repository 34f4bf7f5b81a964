// The panel's core-library client against a stand-in library that logs what it receives.

#include "api/entry/SystemHost.h"
#include "base/errors/BasicException.h"
#include "base/fs/DynamicLibrary.h"
#include "base/fs/tests/TestSupport.h"
#include "base/l10n/BaseTexts.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "panel/src/CryptoTypes.h"
#include "panel/src/ORVEXSigner.h"
#include "panel/src/PanelTexts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace
{

using control_panel::ORVEXSigner;
using nlohmann::json;

// Sixty-four digits, the length the client accepts. The second sixteen are in lower case, so a
// change of case would show in the formatted text.
const std::string ID64 = "0123456789ABCDEF0123456789abcdef00112233445566778899AABBCCDDEEFF";

// Drives the client through a script file that tells the core library what to answer, and checks
// it through the log the library writes, one JSON object per line. Keys under "answers" are
// command numbers as text. The script can be rewritten in the middle of a test and governs the
// calls made after that. The log is a file, so it can be read inside the child and also after it
// has ended.
class CoreClient : public ::testing::Test
{
  protected:
    // Runs body in a child process (the client's one object is process-wide) whose installation
    // folder holds library as the core library (none when library is null).
    void inChild(const char* library, const json& rules, const std::function<void()>& body)
    {
        writeScript(rules);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            ::setenv("FAKE_CORE_SCRIPT", script_.c_str(), 1);
            ::setenv("FAKE_CORE_LOG", log_.c_str(), 1);
            // Set in the child only, before the client is first used, so the parent's cached path
            // stays as it was.
            orvex_signer::m_installPathCache = host_;
            if (library != nullptr)
                std::filesystem::copy_file(library, host_ + "/libORVEXSigner.so");
            // Panel, signer and base texts each keep a language of their own. The summaries and
            // message boxes below are compared with English texts.
            control_panel::localization().setLanguage(Language::EN);
            orvex_signer::localization().setLanguage(Language::EN);
            qs::localization().setLanguage(Language::EN);
            body();
            // _exit drops whatever stdio still buffers, so the child's failure messages would be
            // lost without the flush. It also ends the child here, before it could go on with the
            // parent's remaining tests.
            std::fflush(nullptr);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        // A failed check is recorded in the child's memory alone. The exit status carries it over:
        // 0 passes, while 1 or an end by a signal becomes a failure of the parent's test.
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed (see above)";
    }

    void writeScript(const json& rules) const { testsupport::writeText(script_, rules.dump()); }

    // The calls the stand-in logged, in order.
    std::vector<json> calls() const
    {
        std::vector<json> entries;
        std::ifstream file(log_);
        for (std::string line; std::getline(file, line);)
            entries.push_back(json::parse(line));
        return entries;
    }

    // The logged commands with this number, in the order sent. The defaults let entries without
    // these members, such as a version query, pass as no match instead of throwing.
    std::vector<json> transmits(std::uint32_t id) const
    {
        std::vector<json> found;
        for (const auto& entry : calls())
            if (entry.value("call", "") == "transmit" && entry.value("id", 0u) == id)
                found.push_back(entry);
        return found;
    }

    std::size_t count(const std::string& call) const
    {
        std::size_t n = 0;
        for (const auto& entry : calls())
            n += entry.value("call", "") == call;
        return n;
    }

    // Declared first because members are initialized in this order and the three paths below are
    // built from it.
    testsupport::TempFolder folder_;
    const std::string host_ = folder_ / "host";
    const std::string script_ = folder_ / "script.json";
    const std::string log_ = folder_ / "calls.log";

    void SetUp() override { std::filesystem::create_directory(host_); }
};

TEST_F(CoreClient, OpensItsSessionAndSendsEveryCommandInIt)
{
    inChild(FAKE_CORE, {{"answers", {{"12", {{"result", {5, "en"}}}}}}}, [&] {
        EXPECT_EQ(ORVEXSigner::getVersion(), "8.15.3");
        const auto signer = ORVEXSigner::instance();
        EXPECT_EQ(signer->getProperties(json{"a", "b"}), (json{5, "en"}));
        signer->setProperties(json::array({{{"key", "qs_language"}, {"value", "en"}}}));
        signer->setLanguage();
        signer->clearSavedPasswords();

        const auto log = calls();
        // The version query, the opening command 10 and the four commands. The static getVersion
        // has already made the client's object, so the instance() after it adds no call.
        ASSERT_EQ(log.size(), 6u);
        EXPECT_EQ(log[0]["call"], "QS_getVersion");
        EXPECT_EQ(log[1]["id"], 10);
        EXPECT_EQ(log[1]["params"], (json{{"isPelmo", false}}));
        EXPECT_EQ(log[1]["sessionId"], "");
        // Number and parameters of the four commands in the order called. setLanguage goes out as
        // 4 and clearSavedPasswords as 17, both with an empty object rather than null.
        const std::vector<std::pair<std::uint32_t, json>> sent{
            {12, {{"keys", {"a", "b"}}}},
            {13, {{"properties", json::array({{{"key", "qs_language"}, {"value", "en"}}})}}},
            {4, json::object()},
            {17, json::object()}};
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // The first two entries are the version query and the opening, so sent[0] belongs to
            // log[2].
            const json& entry = log[i + 2];
            EXPECT_EQ(entry["id"], sent[i].first);
            EXPECT_EQ(entry["params"], sent[i].second);
            // The opening went out with an empty session id; the commands after it carry the one
            // it returned.
            EXPECT_EQ(entry["sessionId"], "S1");
        }
        // Starts at 1 because entry 0 is the version query, which isn't a transmit and has no such
        // members.
        for (std::size_t i = 1; i < log.size(); ++i) {
            EXPECT_EQ(log[i]["origin"], orvex_signer::SYSTEM_HOST_NAME);
            EXPECT_EQ(log[i]["requestId"], "");
            EXPECT_EQ(log[i]["tabId"], "");
            EXPECT_EQ(log[i]["path"], "");
            EXPECT_EQ(log[i]["extended"], 0);
            EXPECT_EQ(log[i]["answerWasEmpty"], true);
        }
    });
}

TEST_F(CoreClient, UserVersionIsTheTextAfterTheFirstPoint)
{
    // The first number is dropped and the rest stays as it is: 3, 0, 10, 1 becomes "0.10.1", with
    // the zero kept.
    inChild(FAKE_CORE, {{"version", {3, 0, 10, 1}}}, [] { EXPECT_EQ(ORVEXSigner::getVersion(), "0.10.1"); });
}

TEST_F(CoreClient, NonZeroStatusFailsBeforeTheAnswerIsRead)
{
    inChild(FAKE_CORE, json::object(), [&] {
        const auto signer = ORVEXSigner::instance();
        // Written only after the object exists, so its opening still succeeds. The script gives
        // both a status and a usable result; the error with code 7 shows that the status decides.
        writeScript({{"status", 7}, {"answers", {{"12", {{"result", {1}}}}}}});
        try {
            signer->transmit(json_api::PROPERTIES_GET, {{"keys", {"a"}}});
            ADD_FAILURE() << "no error";
        } catch (const BasicException& error) {
            EXPECT_EQ(error.code(), 7);
            EXPECT_STREQ(error.what(), orvex_signer::localization().message("QS-006002"));
        }
        // The callers of transmit treat the failure differently: getProperties falls back to an
        // empty list, setProperties swallows the error, clearSavedPasswords passes it on and the
        // crash summary becomes a dash.
        EXPECT_EQ(signer->getProperties(json{"a"}), json::array());
        EXPECT_NO_THROW(signer->setProperties(json::array()));
        EXPECT_THROW(signer->clearSavedPasswords(), BasicException);
        EXPECT_EQ(ORVEXSigner::getCrashInfo(), "-");
    });
}

TEST_F(CoreClient, FailedCreationStoresNothingAndIsTriedAgain)
{
    inChild(FAKE_CORE, {{"status", 9}}, [&] {
        // instance() lets the error out, while the static getVersion turns the same failure into a
        // dash.
        EXPECT_THROW(ORVEXSigner::instance(), BasicException);
        EXPECT_EQ(ORVEXSigner::getVersion(), "-");
        writeScript(json::object());
        EXPECT_EQ(ORVEXSigner::getVersion(), "8.15.3");
        EXPECT_EQ(ORVEXSigner::instance(), ORVEXSigner::instance());
        // Two failed attempts and one that succeeds, each asking for the version and sending
        // command 10 once. The two instance() calls after the success return the stored object and
        // add nothing.
        EXPECT_EQ(count("QS_getVersion"), 3u);
        EXPECT_EQ(transmits(10).size(), 3u);
    });
}

TEST_F(CoreClient, AnswerErrorsKeepTheirCodeMessageAndData)
{
    inChild(FAKE_CORE, {{"answers", {{"17", {{"error", 502}}}, {"4", {{"error", 200}}}}}}, [] {
        const auto signer = ORVEXSigner::instance();
        try {
            // Here the call itself succeeds and the answer holds the error. Code, message and data
            // are then taken from the answer, whereas a non-zero status brings a catalogue text.
            signer->clearSavedPasswords();
            ADD_FAILURE() << "no error";
        } catch (const BasicException& error) {
            EXPECT_EQ(error.code(), 502);
            EXPECT_STREQ(error.what(), "scripted failure");
            EXPECT_EQ(error.data(), "detail");
        }
        EXPECT_THROW(signer->setLanguage(), BasicException);
    });
}

TEST_F(CoreClient, InstallationIdInFourLinesAndCached)
{
    inChild(FAKE_CORE, {{"installId", ID64}}, [&] {
        // Four lines of eight digit pairs, 4 * 8 * 2 = 64 digits, with a line break between the
        // lines but none at the end.
        const std::string expected = "01 23 45 67 89 AB CD EF\r\n01 23 45 67 89 ab cd ef\r\n"
                                     "00 11 22 33 44 55 66 77\r\n88 99 AA BB CC DD EE FF";
        EXPECT_EQ(ORVEXSigner::getInstallId(), expected);
        EXPECT_EQ(ORVEXSigner::instance()->installId(), expected);
        // The static function and the member share one cached text, so the library is asked once
        // for both calls.
        EXPECT_EQ(count("QS_installId"), 1u);
    });
}

TEST_F(CoreClient, ShortInstallationIdIsAskedForAgain)
{
    // One digit short, 63 in all. The client then gives the empty text and caches nothing, so each
    // call asks again: twice here, and a third time once the script holds a full id.
    inChild(FAKE_CORE, {{"installId", ID64.substr(1)}}, [&] {
        const auto signer = ORVEXSigner::instance();
        EXPECT_EQ(signer->installId(), "");
        EXPECT_EQ(ORVEXSigner::getInstallId(), "");
        EXPECT_EQ(count("QS_installId"), 2u);
        writeScript({{"installId", ID64}});
        EXPECT_EQ(signer->installId().substr(0, 8), "01 23 45");
        EXPECT_EQ(count("QS_installId"), 3u);
    });
}

// One answer to command 18 and the summary it must give; name becomes the end of the test's name.
struct CrashCase {
    const char* name;
    json answer;
    std::string summary;
};

class CoreClientCrash : public CoreClient, public ::testing::WithParamInterface<CrashCase>
{
};

TEST_P(CoreClientCrash, Summary)
{
    inChild(FAKE_CORE, {{"answers", {{"18", {{"result", GetParam().answer}}}}}},
            [] { EXPECT_EQ(ORVEXSigner::getCrashInfo(), GetParam().summary); });
}

// The count decides: unless it is a number of zero or more, the whole summary is a dash. The date
// is optional, and when it is missing or no text only its own place shows the dash.
INSTANTIATE_TEST_SUITE_P(
    Answers, CoreClientCrash,
    ::testing::Values(CrashCase{"CountAndDate",
                                {{"crashCount", 3}, {"lastCrashDate", "2026-12-01"}},
                                "Last month crash count: 3\n    Last crash date: 2026-12-01"},
                      CrashCase{
                          "NoDate", {{"crashCount", 0}}, "Last month crash count: 0\n    Last crash date: -"},
                      CrashCase{"DateNotText",
                                {{"crashCount", 1}, {"lastCrashDate", 20261201}},
                                "Last month crash count: 1\n    Last crash date: -"},
                      CrashCase{"NoCount", {{"lastCrashDate", "2026-12-01"}}, "-"},
                      CrashCase{"CountAsText", {{"crashCount", "3"}, {"lastCrashDate", "2026-12-01"}}, "-"},
                      CrashCase{"NegativeCount", {{"crashCount", -1}}, "-"},
                      CrashCase{"NotAnObject", json::array(), "-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreClient, CrashSummaryInRussian)
{
    inChild(FAKE_CORE,
            {{"answers", {{"18", {{"result", {{"crashCount", 2}, {"lastCrashDate", "2026-11-30"}}}}}}}}, [] {
                // The set-up had chosen English. The switch works without a new object because the
                // summary's texts are looked up when it is made.
                control_panel::localization().setLanguage(Language::RU);
                EXPECT_EQ(ORVEXSigner::getCrashInfo(),
                          "Число аварий за последний месяц: 2\n    Дата последней аварии: 2026-11-30");
            });
}

// The answers to three commands and what must come of them. names follows the order of the listed
// types, and versionQueries counts the uses of command 155, one for each provider type in the
// list.
struct CryptoCase {
    const char* name;
    json types;   // the answer to 151
    json info;    // the answer to 158
    json version; // the answer to 155
    std::vector<std::string> names;
    std::size_t versionQueries;
};

class CoreClientCrypto : public CoreClient, public ::testing::WithParamInterface<CryptoCase>
{
};

TEST_P(CoreClientCrypto, DisplayNames)
{
    const CryptoCase& c = GetParam();
    inChild(
        FAKE_CORE,
        {{"answers",
          {{"151", {{"result", c.types}}}, {"158", {{"result", c.info}}}, {"155", {{"result", c.version}}}}}},
        [&] {
            // The list is asked for once, each listed type then gets one query for its short name,
            // and only provider types get a further one for their version.
            EXPECT_EQ(ORVEXSigner::instance()->getAvailableCryptoNames(), c.names);
            const auto lists = transmits(151);
            ASSERT_EQ(lists.size(), 1u);
            // The request must name the allowed types in the order of ALLOWED_CRYPTO, since JSON
            // arrays compare element by element.
            json filter = json::array();
            for (const auto type : control_panel::ALLOWED_CRYPTO)
                filter.push_back(type);
            EXPECT_EQ(lists[0]["params"], (json{{"filter", filter}}));
            // Holds for nameless types too: the case without a short name expects one empty text,
            // not an empty list.
            EXPECT_EQ(transmits(158).size(), c.names.size());
            EXPECT_EQ(transmits(155).size(), c.versionQueries);
            for (const auto& query : transmits(155))
                EXPECT_TRUE(control_panel::isCspCryptoType(query["params"]["cryptoType"].get<std::string>()));
        });
}

// A version is appended after a space only when it is text: the number 5 is fetched but leaves
// "Name" alone. A single value counts as a list of one, an object gives its values without their
// keys, and null or an empty array gives no names.
INSTANTIATE_TEST_SUITE_P(
    Answers, CoreClientCrypto,
    ::testing::Values(
        CryptoCase{"ProviderTypeGetsItsVersion",
                   {"rutoken", "cryptopro", "vipnet"},
                   {{"shortName", "Name"}},
                   "5.0",
                   {"Name", "Name 5.0", "Name 5.0"},
                   2},
        CryptoCase{"VersionNotText", {"signalcom"}, {{"shortName", "Name"}}, 5, {"Name"}, 1},
        CryptoCase{"NoShortName", {"rutoken"}, json::object(), "5.0", {""}, 0},
        CryptoCase{"EmptyList", json::array(), {{"shortName", "Name"}}, "5.0", {}, 0},
        CryptoCase{"NullList", nullptr, {{"shortName", "Name"}}, "5.0", {}, 0},
        CryptoCase{"SingleValue", "cryptopro", {{"shortName", "Name"}}, "4.0", {"Name 4.0"}, 1},
        CryptoCase{"ObjectValues", {{"a", "ccom"}, {"b", "omt"}}, {{"shortName", "N"}}, "1", {"N", "N"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreClient, CryptoNameQueriesCarryTheType)
{
    inChild(FAKE_CORE,
            {{"answers",
              {{"158", {{"result", {{"shortName", "CryptoPro CSP"}}}}}, {"155", {{"result", "5.0.12000"}}}}}},
            [&] {
                // The short name, a space and the version. Both queries carry the bare type as
                // their only parameter.
                EXPECT_EQ(ORVEXSigner::instance()->getCryptoName("cryptopro"), "CryptoPro CSP 5.0.12000");
                EXPECT_EQ(transmits(158).at(0)["params"], (json{{"cryptoType", "cryptopro"}}));
                EXPECT_EQ(transmits(155).at(0)["params"], (json{{"cryptoType", "cryptopro"}}));
            });
}

TEST_F(CoreClient, ReadersAreAListOfTexts)
{
    inChild(FAKE_CORE, {{"answers", {{"113", {{"result", {"Reader 00 00", "Reader 00 01"}}}}}}}, [&] {
        EXPECT_EQ(ORVEXSigner::instance()->getListReaders(),
                  (std::vector<std::string>{"Reader 00 00", "Reader 00 01"}));
        EXPECT_EQ(transmits(113).at(0)["params"], json::object());
        // An object in place of the list is an error here, unlike the crypto types, where an
        // object's values are accepted.
        writeScript({{"answers", {{"113", {{"result", {{"a", 1}}}}}}}});
        EXPECT_ANY_THROW(ORVEXSigner::instance()->getListReaders());
    });
}

TEST_F(CoreClient, WithoutTheLibraryEverythingShowsADash)
{
    inChild(nullptr, json::object(), [&] {
        // Each static getter catches the failed load and shows a dash; instance() throws it, with
        // the full path of the library in the message.
        EXPECT_EQ(ORVEXSigner::getVersion(), "-");
        EXPECT_EQ(ORVEXSigner::getInstallId(), "-");
        EXPECT_EQ(ORVEXSigner::getCrashInfo(), "-");
        try {
            ORVEXSigner::instance();
            ADD_FAILURE() << "no error";
        } catch (const LoadLibraryError& error) {
            EXPECT_EQ(std::string(error.what()),
                      qs::localization().message("QS-0009", (host_ + "/libORVEXSigner.so").c_str()));
        }
    });
}

TEST_F(CoreClient, MissingTransmitExportFailsTheCreation)
{
    inChild(FAKE_CORE_NO_TRANSMIT, json::object(), [] {
        try {
            ORVEXSigner::instance();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            // The library loads but has no transmit, so the error names the function instead of
            // the file. No object is kept, and the version falls back to the dash.
            EXPECT_EQ(std::string(error.what()), qs::localization().message("QS-0003", "transmit"));
        }
        EXPECT_EQ(ORVEXSigner::getVersion(), "-");
    });
}

TEST_F(CoreClient, MissingInstallIdExportLeavesTheIdEmpty)
{
    inChild(FAKE_CORE_NO_INSTALL_ID, json::object(), [] {
        EXPECT_EQ(ORVEXSigner::getVersion(), "8.15.3");
        // This export is optional: the object is made and the version works. The empty text means
        // that there is a client without an id, while a dash would mean that there is no client.
        EXPECT_EQ(ORVEXSigner::getInstallId(), "");
    });
}

TEST_F(CoreClient, ExpiredSessionIsReopenedOnceAndTheCommandRepeated)
{
    inChild(FAKE_CORE, {{"expired", {"S1"}}, {"answers", {{"113", {{"result", {"R"}}}}}}}, [&] {
        const auto signer = ORVEXSigner::instance();
        EXPECT_EQ(signer->getListReaders(), std::vector<std::string>{"R"});
        EXPECT_EQ(signer->getListReaders(), std::vector<std::string>{"R"});
        const auto readers = transmits(113);
        // Two calls make three requests: the first is refused under S1 and repeated under S2, and
        // the second call uses S2 straight away. Command 10 is sent twice, at creation and for the
        // reopening.
        ASSERT_EQ(readers.size(), 3u);
        EXPECT_EQ(readers[0]["sessionId"], "S1");
        EXPECT_EQ(readers[1]["sessionId"], "S2");
        EXPECT_EQ(readers[2]["sessionId"], "S2");
        EXPECT_EQ(transmits(10).size(), 2u);
        // commands served without a session are not repeated
        writeScript({{"answers", {{"12", {{"error", 101}}}}}});
        // 101 is the code of a refused session, yet the command goes out just once and the caller
        // gets the empty list.
        EXPECT_EQ(signer->getProperties(json{"a"}), json::array());
        EXPECT_EQ(transmits(12).size(), 1u);
    });
}

TEST_F(CoreClient, SessionErrorTwiceReachesTheCaller)
{
    inChild(FAKE_CORE, {{"expireAll", true}}, [&] {
        const auto signer = ORVEXSigner::instance();
        try {
            signer->getAvailableCryptoTypes();
            ADD_FAILURE() << "no error";
        } catch (const BasicException& error) {
            EXPECT_EQ(error.code(), 101);
        }
        // The command goes out, is refused, and after one reopening is refused again. The second
        // refusal goes to the caller; a client that kept trying would never return here, as each
        // new session is refused too.
        EXPECT_EQ(transmits(151).size(), 2u);
        EXPECT_EQ(transmits(10).size(), 2u);
    });
}

TEST_F(CoreClient, TwoCallersMeetingAnExpiredSessionOpenOneNewSession)
{
    inChild(FAKE_CORE,
            {{"expired", {"S1"}},
             {"slowExpiry", 300},
             {"answers", {{"113", {{"result", {"R"}}}}, {"151", {{"result", {"ccom"}}}}}}},
            [&] {
                const auto signer = ORVEXSigner::instance();
                std::vector<std::string> readers;
                json types;
                // Each thread writes a variable of its own, and both are read only after the
                // joins, so they need no lock.
                std::thread first([&] { readers = signer->getListReaders(); });
                std::thread second([&] { types = signer->getAvailableCryptoTypes(); });
                first.join();
                second.join();
                EXPECT_EQ(readers, std::vector<std::string>{"R"});
                EXPECT_EQ(types, json{"ccom"});
                // One opening at creation and one for both threads. If each thread reopened on its
                // own refusal, there would be three, and the later one would replace a session
                // already in use.
                EXPECT_EQ(transmits(10).size(), 2u);
                // back() is the repeat, the last request of its kind; both repeats must carry the
                // same new session.
                EXPECT_EQ(transmits(113).back()["sessionId"], "S2");
                EXPECT_EQ(transmits(151).back()["sessionId"], "S2");
            });
}

TEST_F(CoreClient, SixteenFirstCallersMakeOneObject)
{
    inChild(FAKE_CORE, {{"slowOpen", 200}}, [&] {
        // Sized before the threads start, so each writes its own element and the vector never
        // moves while they run. The index is captured by value, because the loop goes on changing
        // it.
        std::vector<std::shared_ptr<ORVEXSigner>> got(16);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] { got[i] = ORVEXSigner::instance(); });
        for (auto& thread : threads)
            thread.join();
        for (const auto& signer : got)
            EXPECT_EQ(signer, got.front());
        // The threads that come second wait for the first one's object instead of building their
        // own, so there is one version query and one opening for all sixteen.
        EXPECT_EQ(count("QS_getVersion"), 1u);
        EXPECT_EQ(transmits(10).size(), 1u);
    });
}

// A cancel by the user passes silently; any other refusal is shown once, titled with the product's
// name; a changed PIN is confirmed.
TEST_F(CoreClient, UserActionsShowErrorsButNotACancel)
{
    inChild(FAKE_CORE,
            {{"answers", {{"134", {{"error", 325}}}, {"108", {{"error", 502}}}, {"105", {{"result", json::object()}}}}}},
            [] {
                const auto scripted = std::make_shared<toolkit::scripted::ScriptedToolkit>();
                toolkit::install(scripted);
                // One answer for each of the two boxes expected, the refusal and the confirmation.
                scripted->addPanelAnswers({toolkit::scripted::ok(), toolkit::scripted::ok()});
                const auto signer = ORVEXSigner::instance();
                // These actions don't throw to their caller: a refusal comes back as false or as a
                // null JSON value.
                EXPECT_FALSE(signer->renameKey("other"));
                EXPECT_EQ(signer->getKeystoreInfo(), json());
                signer->changePin();
                // Three actions leave two boxes. The transcript is compared as a whole, so a box
                // for the cancel would fail the test.
                EXPECT_EQ(scripted->transcript(),
                          (std::vector<std::string>{
                              "message box title=\"ORVEX Darezu\" text=\"scripted failure\" -> OK",
                              "message box title=\"ORVEX Darezu\" text=\"User PIN-code successfully changed\" -> OK"}));
                toolkit::install(nullptr);
            });
}

// The stores of a crypto type are asked for under its key-store type and only that type's are kept;
// the signing commands carry their data in base64.
TEST_F(CoreClient, StoreListsAndSigningCommands)
{
    // Only the second entry may pass for "signalcom": the first belongs to another crypto type,
    // and the last is a plain text that has to be skipped without an error.
    const json stores = json::array({{{"id", "a"}, {"type", 2}, {"cryptoType", "cryptopro"}},
                                     {{"id", "b"}, {"type", 2}, {"cryptoType", "signalcom"}}, "not a store"});
    inChild(FAKE_CORE,
            {{"answers",
              {{"111", {{"result", stores}}}, {"139", {{"result", json::array({"UkFX"})}}}, {"143", {{"result", "Q01T"}}}}}},
            [&] {
                const auto signer = ORVEXSigner::instance();
                EXPECT_EQ(signer->getStoreList("signalcom"), json::array({stores[1]}));
                // The answer is a list and the caller gets its one element; the answer to
                // pkcs7Sign is the text itself.
                EXPECT_EQ(signer->rawSign(json::array({"ZGF0YQ=="})), "UkFX");
                EXPECT_EQ(signer->pkcs7Sign("ZGF0YQ==", true, "0A0B"), "Q01T");
            });
    // The child has ended by now, but its calls are still in the log file.
    ASSERT_EQ(transmits(111).size(), 1u);
    // 4 is asked for, while the store that was kept says 2: the answer is filtered by
    // "cryptoType", not by "type".
    EXPECT_EQ(transmits(111)[0]["params"], json({{"type", 4}}));
    EXPECT_EQ(transmits(139).at(0)["params"], json({{"groupDataForSign", {"ZGF0YQ=="}}, {"format", "base64"}}));
    EXPECT_EQ(transmits(143).at(0)["params"],
              json({{"dataForSign", "ZGF0YQ=="}, {"attached", true}, {"format", "base64"}, {"certId", "0A0B"}}));
}

} // namespace
