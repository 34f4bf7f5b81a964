#pragma once

#include "base/fs/DynamicLibrary.h"
#include "base/json/JsonCommand.h"
#include "base/l10n/Language.h"
#include "vaviravozor/front/Answer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <nlohmann/json.hpp>
#include <string>

namespace orvex_signer
{

// The core library loaded into this process; empty until the first get() and after an update.
extern std::shared_ptr<DynamicLibrary> m_orvexSigner;

// The core library of the installation folder, loaded once and shared. BasicException 106
// ("QS-010012") when it cannot be loaded; the next call tries again.
std::shared_ptr<DynamicLibrary> get();

// Lets go of the core library (an update replaced it): the next get() loads it anew. Requests that hold
// it keep it until they end.
void release();

// Declares this process the request process, the one that shows its card waits through the marker
// file of the queue folder: the core library, whenever get() loads it, is told so. Called once, before
// the first request.
void showCardWaitsIn(const std::string& queueFolder);

// Has the core library call back between the items of a long request (QS_serveBetweenItems; see
// base/system/BetweenItems.h), whenever get() loads it: the request process serves other sites' requests
// there. A stand-in core without the call never calls back.
void serveBetweenItems(void (*call)(void*), void* context);

// The core library's entry point: transmit(command, answer) -> 0 on success.
using CoreTransmit = std::uint16_t (*)(const JsonCommand*, JsonAnswer*);

} // namespace orvex_signer

// Sets the user's language on every message catalogue and returns it.
Language resetLanguage();

// Removes the files an update left in the folder (names holding ".old") once they have stayed
// there for the wait, leaving those of an update that runs or was ended mid-way alone (see
// update::sweepOldFiles); a stop ends it at its next look. Never throws.
void waitRemoveOldFile(const std::string& folder, std::chrono::seconds wait = std::chrono::seconds(20),
                       const std::stop_token& stop = {});

namespace utils
{

// Tells the user about a failure: a line in the local server's error log, then the message box of the
// dialog host on the user's display, started in a process of its own and not waited for (never blocks;
// without a display only the line is left). Texts in Windows-1251.
void showMessageBox(const std::string& title, const std::string& text, int type, int flags);

// showMessageBox as a crash handler's callback: everything it needs is made now, in the current language,
// so that running it inside the signal handler only writes the line and starts the dialog host.
std::function<void()> crashNotice();

} // namespace utils

// {"result": ..., "error": {...}} of an answer; "result" wraps the added information when present.
void to_json(nlohmann::json& target, const JsonAnswer& answer);
// {"code", "data", "message"}; the message converted from Windows-1251 to UTF-8.
void to_json(nlohmann::json& target, const BasicException& error);

// The catalogues that follow the user's language, switched together.
void setLanguageOfCatalogues(Language language);
