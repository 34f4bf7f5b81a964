// A stand-in for the core library: answers by the request's REST path, so that the front's
// handling of results, errors and session ids can be checked without the real core.
//   /session/open  -> a fixed 32-digit session id
//   params {"code": N, "message": M, "data": D} -> that error
//   params {"added": A} -> result with added information A
//   params {"data1251": T} -> error 201 whose data is T in Windows-1251 (not writable as JSON)
//   params {"hold": true} -> a window that nobody answers: a child process named like the dialog
//                    host that waits until it is ended; then the empty result of a cancelled panel
//   anything else  -> {"path": ..., "origin": ..., "sessionId": ...}
#include "base/json/JsonCommand.h"
#include "base/text/Encoding.h"
#include "vaviravozor/front/Answer.h"

#include <cstdint>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) std::uint16_t transmit(const JsonCommand* command,
                                                                         JsonAnswer* answer)
{
    if (command == nullptr || answer == nullptr)
        return 203;
    if (command->path == "/session/open" || command->id == json_api::SESSIONS_OPEN) {
        answer->result = "0123456789abcdef0123456789abcdef";
        return 0;
    }
    const auto& params = command->params;
    if (params.is_object() && params.contains("code")) {
        answer->error =
            BasicException(params["code"].get<std::uint16_t>(), params.value("message", std::string()),
                           params.value("data", std::string()));
        return 0;
    }
    if (params.is_object() && params.value("hold", false)) {
        const pid_t window = ::fork();
        if (window == 0) {
            // it does not outlive the process that shows it
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::prctl(PR_SET_NAME, "ORVEXDialogHost");
            for (;;)
                ::pause();
        }
        while (window > 0 && ::waitpid(window, nullptr, 0) == -1 && errno == EINTR) {
        }
        answer->result = "";
        return 0;
    }
    if (params.is_object() && params.contains("data1251")) {
        answer->error =
            BasicException(201, "m", encoding::utf8_to_cp1251(params["data1251"].get<std::string>()));
        return 0;
    }
    answer->result = nlohmann::json{{"path", command->path},
                                    {"origin", command->sessionInfo.origin},
                                    {"sessionId", command->sessionInfo.sessionId}};
    if (params.is_object() && params.contains("added"))
        answer->addedInfo = params["added"].get<std::string>();
    return 0;
}
