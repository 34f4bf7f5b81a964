/*
 * Shows each window or panel by starting a dialog host, sending it one JSON request and, for
 * panels, waiting for one answer. The panel methods all go through runPanel, which starts a host
 * for that single request and ends it on return, and they turn the untyped result into a path or a
 * reply. createWindow instead hands its host to a RemoteWindow, which keeps the conversation
 * going. Failures leave as exceptions, except in messageBox, which falls back to the toolkit
 * without a display.
 */
#include "dialogs/toolkit/remote/RemoteToolkit.h"

#include "base/errors/CommandErrors.h"
#include "base/fs/Catalog.h"
#include "base/text/Hex.h"
#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/toolkit/remote/HostProcess.h"
#include "dialogs/toolkit/remote/RemoteWindow.h"

namespace toolkit::remote
{

std::string installedHostPath()
{
    // Nothing is checked here: a missing program shows up in HostProcess::start as a host that
    // ends before it reports ready.
    return filesys::catalog::userHome() + "/Applications/ORVEX Darezu.app/Contents/MacOS/ORVEXDialogHost";
}

std::unique_ptr<DialogWindow> RemoteToolkit::createWindow(std::uint64_t width, std::uint64_t height)
{
    std::unique_ptr<HostProcess> host = HostProcess::start(hostPath_);
    if (!host || !host->stream().send({{"op", "createWindow"}, {"width", width}, {"height", height}}))
        throw GuiInitError();
    // The window takes over the host, so the process lives as long as the window object.
    return std::make_unique<RemoteWindow>(std::move(host));
}

std::optional<nlohmann::json> RemoteToolkit::runPanel(const nlohmann::json& request)
{
    // Held locally, so each return or throw below closes the stream and waits for the process to
    // end, for about two seconds at most before it is killed.
    const std::unique_ptr<HostProcess> host = HostProcess::start(hostPath_);
    // no display, or a host that could not start: nobody could answer
    if (!host || !host->stream().send(request))
        throw WindowGone();
    // Only the waiting is handed out; the answer is still read below. Without a wait function,
    // receive blocks instead.
    if (wait_)
        wait_(host->stream().fd());
    std::optional<nlohmann::json> answer = host->stream().receive();
    // the host was ended (its request's connection went away, its time ran out) or died: nobody answered
    if (!answer)
        throw WindowGone();
    if (!answer->contains("result"))
        return std::nullopt;
    return (*answer)["result"];
}

std::string RemoteToolkit::openPanel(const OpenRequest& request)
{
    const std::optional<nlohmann::json> path = runPanel({{"op", "openPanel"},
                                                         {"title", request.title},
                                                         {"site", request.site},
                                                         {"files", request.files},
                                                         {"folders", request.folders},
                                                         {"startFolder", request.startFolder},
                                                         {"types", request.types}});
    // Callers get "" for a missing or null result as well as for one that is not a string.
    return path && path->is_string() ? path->get<std::string>() : std::string();
}

std::string RemoteToolkit::savePanel(const SaveRequest& request)
{
    const std::optional<nlohmann::json> path = runPanel({{"op", "savePanel"},
                                                         {"title", request.title},
                                                         {"defaultName", request.defaultName},
                                                         {"startFolder", request.startFolder},
                                                         {"site", request.site}});
    return path && path->is_string() ? path->get<std::string>() : std::string();
}

bool RemoteToolkit::askYesNo(const Question& question)
{
    // A question closed without a button counts as no here; askQuestion keeps the two apart.
    return askQuestion(question) == Reply::yes;
}

Toolkit::Reply RemoteToolkit::askQuestion(const Question& question)
{
    const std::optional<nlohmann::json> yes = runPanel({{"op", "askYesNo"},
                                                        {"message", question.message},
                                                        {"informative", question.informative},
                                                        {"yesText", question.yesText},
                                                        {"noText", question.noText},
                                                        {"site", question.site}});
    // the host answers a button with true or false, a question closed without either with null
    if (!yes || !yes->is_boolean())
        return Reply::closed;
    return yes->get<bool>() ? Reply::yes : Reply::no;
}

void RemoteToolkit::showCertificate(const CertificateRequest& request)
{
    // The answer is dropped, but runPanel still waits for it, so the call returns only after the
    // host has replied.
    runPanel({{"op", "showCertificate"},
              {"der", conv::bytes_to_hex(request.der)},
              {"title", request.title},
              {"site", request.site},
              {"captions", request.captions}});
}

void RemoteToolkit::messageBox(std::string_view title, std::string_view text)
{
    // A message nobody could be shown still reaches the log, as without a display.
    try {
        // This tests whether there is a result, not its value: a result of false also counts as
        // shown. An answer without one falls through to the log.
        if (runPanel({{"op", "messageBox"}, {"title", std::string(title)}, {"text", std::string(text)}}))
            return;
    } catch (const WindowGone&) {
    }
    NoDisplayToolkit().messageBox(title, text);
}

} // namespace toolkit::remote
