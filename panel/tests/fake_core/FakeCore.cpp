// A stand-in for the core library that the panel's client loads in its tests. It logs every call
// (one JSON object a line, in the file named by FAKE_CORE_LOG) and answers as the JSON script in
// the file named by FAKE_CORE_SCRIPT says:
//   "status": n           transmit returns n and leaves the answer alone
//   "installId": text     what QS_installId hands out (default: 64 digits)
//   "answers": {"id": {"result": ...} | {"error": code}}   the answer of a command id
//   "expired": [ids]      session ids that answer 101 to session commands
//   "expireAll": true     every session command answers 101
//   "slowOpen": ms, "slowExpiry": ms   pauses before answering 10, and before a 101
//   "clearCache": n       what QS_clearCache answers (default 1)
// Sessions are "S1", "S2", ... in the order command 10 opens them.

#include "base/json/JsonCommand.h"
#include "vaviravozor/front/Answer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace
{

std::mutex logMutex;
std::atomic<int> sessions{0};

nlohmann::json script()
{
    const char* path = std::getenv("FAKE_CORE_SCRIPT");
    if (path == nullptr)
        return nlohmann::json::object();
    std::ifstream file(path);
    const nlohmann::json parsed = nlohmann::json::parse(file, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

void log(const nlohmann::json& entry)
{
    const char* path = std::getenv("FAKE_CORE_LOG");
    if (path == nullptr)
        return;
    std::lock_guard lock(logMutex);
    std::ofstream(path, std::ios::app) << entry.dump() << "\n";
}

#ifndef FAKE_CORE_WITHOUT_TRANSMIT
void pause(const nlohmann::json& rules, const char* name)
{
    if (rules.contains(name))
        std::this_thread::sleep_for(std::chrono::milliseconds(rules[name].get<int>()));
}

bool inSession(std::uint32_t id)
{
    return id == 113 || id == 151 || id == 155 || id == 158;
}

bool expired(const nlohmann::json& rules, const std::string& session)
{
    if (rules.value("expireAll", false))
        return true;
    const auto list = rules.value("expired", nlohmann::json::array());
    return std::find(list.begin(), list.end(), session) != list.end();
}
#endif

} // namespace

struct QSVersion {
    std::uint32_t major, minor, patch, build;
};

extern "C" __attribute__((visibility("default"))) int QS_clearCache()
{
    log({{"call", "QS_clearCache"}});
    return script().value("clearCache", 1);
}

extern "C" __attribute__((visibility("default"))) QSVersion QS_getVersion()
{
    log({{"call", "QS_getVersion"}});
    const auto version = script().value("version", std::vector<std::uint32_t>{2, 8, 15, 3});
    return {version.at(0), version.at(1), version.at(2), version.at(3)};
}

#ifndef FAKE_CORE_WITHOUT_TRANSMIT
extern "C" __attribute__((visibility("default"))) std::uint16_t transmit(const JsonCommand* command,
                                                                         JsonAnswer* answer)
{
    const nlohmann::json rules = script();
    const auto id = static_cast<std::uint32_t>(command->id);
    log({{"call", "transmit"},
         {"id", id},
         {"params", command->params},
         {"sessionId", command->sessionInfo.sessionId},
         {"origin", command->sessionInfo.origin},
         {"requestId", command->requestId},
         {"tabId", command->tabId},
         {"path", command->path},
         {"extended", command->extCommandIds.size()},
         {"answerWasEmpty",
          answer->result.is_null() && answer->error.code() == 0 && answer->addedInfo.empty()}});
    if (rules.contains("status"))
        return rules["status"].get<std::uint16_t>();
    if (id == 10) {
        pause(rules, "slowOpen");
        answer->result = "S" + std::to_string(++sessions);
        return 0;
    }
    if (inSession(id) && expired(rules, command->sessionInfo.sessionId)) {
        pause(rules, "slowExpiry");
        answer->error = BasicException(101, "Session is not recognized or already closed", "");
        return 0;
    }
    const auto answers = rules.value("answers", nlohmann::json::object());
    const auto scripted = answers.find(std::to_string(id));
    if (scripted == answers.end()) {
        answer->result = nlohmann::json::object();
    } else if (scripted->contains("error")) {
        answer->error =
            BasicException((*scripted)["error"].get<std::uint16_t>(), "scripted failure", "detail");
    } else {
        answer->result = scripted->value("result", nlohmann::json());
    }
    return 0;
}
#endif

#ifndef FAKE_CORE_WITHOUT_INSTALL_ID
extern "C" __attribute__((visibility("default"))) int QS_installId(char** out)
{
    log({{"call", "QS_installId"}});
    const std::string id = script().value("installId", std::string(64, 'A'));
    *out = static_cast<char*>(std::malloc(id.size() + 1));
    std::memcpy(*out, id.c_str(), id.size() + 1);
    return 1;
}
#endif
