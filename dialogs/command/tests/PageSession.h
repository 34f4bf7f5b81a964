#pragma once

#include "api/entry/Transmit.h"
#include "api/testing/ApiTestSupport.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// A session of one web page, opened through transmit in the test user's fresh home, with a scripted
// back-end answering the panels.
class PageSession
{
  public:
    static constexpr char ORIGIN[] = "https://ib.bank.example";

    explicit PageSession(std::string origin = ORIGIN)
        : panels(std::make_shared<toolkit::scripted::ScriptedToolkit>()), origin_(std::move(origin))
    {
        toolkit::install(panels);
        id_ = run(10).result.get<std::string>();
    }
    ~PageSession() { toolkit::install(nullptr); }

    JsonAnswer run(std::uint32_t id, nlohmann::json params = nlohmann::json::object()) const
    {
        JsonCommand command;
        command.id = json_api::CommandId(id);
        command.params = std::move(params);
        command.sessionInfo = SessionInfo{id_, origin_};
        JsonAnswer answer;
        EXPECT_EQ(orvex_signer::transmit(&command, &answer), 0);
        return answer;
    }

    // The property through command 300 (null when not set).
    nlohmann::json property(const std::string& key) const { return run(300, {{"propertyKey", key}}).result; }

    std::shared_ptr<toolkit::scripted::ScriptedToolkit> panels;

  private:
    std::string origin_;
    std::string id_;
};

// The user's locale for the titles and filters of the panels.
inline void useLocale(const char* locale)
{
    ::setenv("LC_ALL", locale, 1);
}

// An empty folder of the test user's home for one test's files.
inline std::string freshFolder(const std::string& name)
{
    const std::string path = apitest::home() + "/" + name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directory(path);
    return path;
}
