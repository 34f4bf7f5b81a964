// A stand-in for the core library: answers by the request's REST path, so that the front's
// handling of results, errors and session ids can be checked without the real core.
//   /session/open  -> a fixed 32-digit session id; with params {"pid": true} "pid" and the process id
//   params {"cardWait": N} -> waits N milliseconds as for a card (shown once the process says it is the
//                    request process), then as anything else
//   params {"code": N, "message": M, "data": D} -> that error
//   params {"added": A} -> result with added information A
//   params {"data1251": T} -> error 201 whose data is T in Windows-1251 (not writable as JSON)
//   params {"until": P} -> waits until the file P exists (at most a minute), then as anything else;
//                    with {"begun": B} it first makes the file B, to show that it runs; with
//                    {"items": true} it calls the request process back between its looks, as the core
//                    does between the items of a long request
//   params {"note": P, "tag": T} -> first appends the line T to the file P, to show the order requests
//                    began in; then as anything else
//   params {"hold": true} -> a window that nobody answers: a child process named like the dialog
//                    host that waits until it is ended; then the empty result of a cancelled panel
//   anything else  -> {"path": ..., "origin": ..., "sessionId": ...}
#include "base/json/JsonCommand.h"
#include "base/system/BetweenItems.h"
#include "base/system/CardActivity.h"
#include "base/system/Installation.h"
#include "base/text/Encoding.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "vaviravozor/front/Answer.h"

#include <cstdint>
#include <string>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) void QS_showCardWaits(const char* queueFolder)
{
    card_activity::showIn(queueFolder);
}

extern "C" __attribute__((visibility("default"))) void QS_serveBetweenItems(between_items::Call call,
                                                                            void* context)
{
    between_items::set(call, context);
}

extern "C" __attribute__((visibility("default"))) std::uint16_t transmit(const JsonCommand* command,
                                                                         JsonAnswer* answer)
{
    if (command == nullptr || answer == nullptr)
        return 203;
    if (command->path == "/session/open" || command->id == json_api::SESSIONS_OPEN) {
        // where the modules lie, as the core's session open sets it
        setRutokenPkcs11EcpPath(orvex_signer::installPath());
        setVuDerZuvoviPkcs11Path(orvex_signer::installPath());
        const bool named = command->params.is_object() && command->params.value("pid", false);
        answer->result = named ? "pid" + std::to_string(::getpid()) : "0123456789abcdef0123456789abcdef";
        return 0;
    }
    const auto& params = command->params;
    if (params.is_object() && params.contains("note")) {
        const std::string line = params.value("tag", std::string()) + "\n";
        const int file = ::open(params["note"].get<std::string>().c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        [[maybe_unused]] const auto written = ::write(file, line.data(), line.size());
        ::close(file);
    }
    if (params.is_object() && params.contains("cardWait")) {
        const CardActivity waiting;
        ::usleep(static_cast<useconds_t>(params["cardWait"].get<unsigned>()) * 1000);
    }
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
    if (params.is_object() && params.contains("until")) {
        const std::string path = params["until"].get<std::string>();
        if (params.contains("begun"))
            ::close(::creat(params["begun"].get<std::string>().c_str(), 0600));
        const bool items = params.value("items", false);
        // a card request, which looks for the modules meanwhile
        for (int waited = 0; waited < 6000 && ::access(path.c_str(), F_OK) != 0; ++waited) {
            [[maybe_unused]] const auto module = pkcs11Vuder() + pkcs11Rutoken() + orvex_signer::installPath();
            ::usleep(10'000);
            if (items)
                between_items::yield();
        }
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
