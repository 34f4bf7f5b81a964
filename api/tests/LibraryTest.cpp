// The built core library as its callers use it: loaded with dlopen, entry points looked up by name.

#include "api/entry/JsonAnswer.h"
#include "api/entry/SystemHost.h"
#include "api/testing/ApiTestSupport.h"
#include "base/json/JsonCommand.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace
{

struct QSVersion {
    std::uint32_t major, minor, patch, build;
};
using TransmitFunction = std::uint16_t (*)(const JsonCommand*, JsonAnswer*);
using VersionFunction = QSVersion (*)();
using InstallIdFunction = int (*)(char**);
using ClearCacheFunction = int (*)();

TEST(Library, ExportsExactlyItsEntryPoints)
{
    const auto listing =
        testsupport::run(std::string("nm -D --defined-only '") + ORVEX_SIGNER_LIBRARY + "' | awk '{print $3}' | sort");
    ASSERT_EQ(listing.status, 0);
    EXPECT_EQ(
        listing.output,
        "QS_clearCache\nQS_getVersion\nQS_installId\nQS_serveBetweenItems\nQS_showCardWaits\ntransmit\n");
}

class Loaded
{
  public:
    Loaded() : handle_(::dlopen(ORVEX_SIGNER_LIBRARY, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            throw std::runtime_error(::dlerror());
    }
    ~Loaded() { ::dlclose(handle_); }
    template <typename F>
    F get(const char* name) const
    {
        return reinterpret_cast<F>(::dlsym(handle_, name));
    }

  private:
    void* handle_;
};

// The answer as the request loop writes it: compact JSON with "error" only when its code is not 0.
std::string answerText(const JsonAnswer& answer)
{
    nlohmann::json text{{"result", answer.result}};
    if (answer.error.code() != 0)
        text["error"] = {{"code", answer.error.code()}, {"message", answer.error.what()}, {"data", answer.error.data()}};
    return text.dump();
}

class Caller
{
  public:
    explicit Caller(const Loaded& library) : transmit_(library.get<TransmitFunction>("transmit")) {}

    std::string call(const char* uri, const std::string& body, const std::string& origin = "https://ib.bank.example")
    {
        const JsonCommand command(body, origin, uri);
        JsonAnswer answer;
        EXPECT_EQ(transmit_(&command, &answer), 0);
        return answerText(answer);
    }

  private:
    TransmitFunction transmit_;
};

TEST(Library, GoldenAnswersThroughTransmit)
{
    ORVEX_API_REQUIRE_TEST_USER();
    apitest::asTestUser([] {
        const Loaded library;
        Caller caller(library);
        const auto version = library.get<VersionFunction>("QS_getVersion")();
        EXPECT_EQ((std::vector<std::uint32_t>{version.major, version.minor, version.patch, version.build}),
                  (std::vector<std::uint32_t>{2, 8, 15, 3}));

        // The language of the answers: English, set as the control panel does.
        EXPECT_EQ(caller.call("/v1/properties/set", R"({"params":{"properties":[{"key":"qs_language","value":"en"}]}})",
                              orvex_signer::SYSTEM_HOST_NAME),
                  R"({"result":{}})");
        JsonCommand language;
        language.id = json_api::CommandId(4);
        language.sessionInfo.origin = orvex_signer::SYSTEM_HOST_NAME;
        JsonAnswer languageAnswer;
        library.get<TransmitFunction>("transmit")(&language, &languageAnswer);
        EXPECT_EQ(answerText(languageAnswer), R"({"result":{}})");

        JsonCommand versionCommand;
        versionCommand.id = json_api::CommandId(1);
        JsonAnswer versionAnswer;
        library.get<TransmitFunction>("transmit")(&versionCommand, &versionAnswer);
        EXPECT_EQ(answerText(versionAnswer), R"({"result":"2.8.15.3"})");

        char* installId = nullptr;
        ASSERT_EQ(library.get<InstallIdFunction>("QS_installId")(&installId), 1);
        const std::string id = installId;
        std::free(installId);
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{64}")));
        EXPECT_EQ(caller.call("/v1/info", R"({"params":{}})"),
                  R"({"result":{"bit":64,"id":")" + id +
                      R"(","name":"ORVEX Darezu","osFamily":"macosx","version":{"build":3,"major":2,"minor":8,"patch":15}}})");

        const std::string opened = caller.call("/v1/session/open", R"({"params":{"root":"/bank"}})");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(opened, match, std::regex(R"re(\{"result":"([0-9A-F]{32})"\})re")));
        const std::string session = match[1];
        EXPECT_EQ(caller.call("/v1/session/ping", R"({"params":{},"sessionId":")" + session + "\"}"), R"({"result":{}})");

        EXPECT_EQ(caller.call("/v1/properties/set",
                              R"({"params":{"properties":[{"key":"theme","value":"dark"},{"key":"limits","value":{"max":5}}]}})"),
                  R"({"result":{}})");
        EXPECT_EQ(caller.call("/v1/properties/get", R"({"params":{"keys":["theme","limits","unset"]}})"),
                  R"({"result":["dark",{"max":5},null]})");

        EXPECT_EQ(caller.call("/v1/crash/info", R"({"params":{}})"),
                  R"({"error":{"code":200,"data":"","message":"Error reading folder \")" +
                      std::string(apitest::home()) + R"(/Library/Application Support/ORVEX/ORVEX Darezu Host/logs\""},"result":{}})");

        EXPECT_EQ(caller.call("/v1/session/close", R"({"params":{},"sessionId":")" + session + "\"}"), R"({"result":{}})");
        EXPECT_EQ(caller.call("/v1/session/ping", R"({"params":{},"sessionId":")" + session + "\"}"),
                  R"({"error":{"code":101,"data":"","message":"Session is not recognized or already closed"},"result":{}})");

        EXPECT_EQ(library.get<ClearCacheFunction>("QS_clearCache")(), 1);
        char* kept = nullptr;
        ASSERT_EQ(library.get<InstallIdFunction>("QS_installId")(&kept), 1);
        EXPECT_EQ(std::string(kept), id);
        std::free(kept);
        EXPECT_EQ(caller.call("/v1/properties/get", R"({"params":{"keys":["theme"]}})"), R"({"result":[null]})");
    });
}

} // namespace
