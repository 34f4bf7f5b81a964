#include "api/entry/Transmit.h"

#include "api/entry/CrashSummary.h"
#include "api/entry/PropertyAccess.h"
#include "api/entry/SystemHost.h"
#include "api/json/Members.h"
#include "api/sessions/ORVEXSigner.h"
#include "base/errors/CommandErrors.h"
#include "base/json/Escape.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "base/text/Strings.h"

#include <cstdlib>
#include <cstring>

namespace orvex_signer
{
namespace
{

using json_members::member;
using json_members::memberOrNull;

nlohmann::json information()
{
    return {{"name", PRODUCT_NAME},
            {"version", {{"major", VERSION_MAJOR}, {"minor", VERSION_MINOR}, {"patch", VERSION_PATCH}, {"build", VERSION_BUILD}}},
            {"osFamily", "macosx"},
            {"bit", 64},
            {"id", ORVEXSigner::installationId()}};
}

// A web page may not reach the system's own keys of the global store.
void checkKeys(const std::string& origin, const nlohmann::json& list, const char* member, bool forWriting)
{
    if (!list.is_array())
        return;
    for (const auto& element : list) {
        if (forWriting && element.is_object() && element.contains(member) && element.at(member).is_string())
            checkGlobalPropertyAccess(origin, element.at(member).get<std::string>(), true);
        else if (!forWriting && element.is_string())
            checkGlobalPropertyAccess(origin, element.get<std::string>(), false);
    }
}

// The global store as this command writes it: a web page's writes count against its origin's limits.
ClientProperties globalStoreFor(const std::string& origin)
{
    return origin == SYSTEM_HOST_NAME ? ORVEXSigner::localStorage() : ORVEXSigner::globalStoreOf(origin);
}

// Serves the entry-point ids; false for the ids that take the session path.
bool runEntryCommand(ORVEXSigner& signer, const JsonCommand& command, JsonAnswer& answer)
{
    const nlohmann::json& params = command.params;
    const std::string& origin = command.sessionInfo.origin;
    switch (static_cast<std::uint32_t>(command.id)) {
    case 1:
        answer.result = qs::toStringVersion(VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH, VERSION_BUILD);
        return true;
    case 3:
        signer.pingSession(command.sessionInfo);
        return true;
    case 4:
        ORVEXSigner::setLanguage();
        return true;
    case 5:
        answer.result = information();
        return true;
    case 6: {
        const std::string key = member<std::string>(params, "key", "");
        checkGlobalPropertyAccess(origin, key, false);
        try {
            answer.result = conv::unescape_string(ORVEXSigner::localStorage().get(key));
        } catch (const ClientPropertyNotSet&) {
            answer.result = nullptr;
        }
        return true;
    }
    case 7: {
        const std::string key = member<std::string>(params, "key", "");
        const std::string value = member<std::string>(params, "value", "");
        checkGlobalPropertyAccess(origin, key, true);
        globalStoreFor(origin).set(key, conv::escape_string(value));
        return true;
    }
    case 8:
        if (origin != PELMO_ORIGIN)
            throw CommandIsForbidden(localization().message("QS-008003", origin.c_str()), 206);
        signer.findSession(command.sessionInfo)->enableLegacyMode();
        return true;
    case 10:
        answer.result = signer.openSession(member<std::string>(params, "root", ""), origin,
                                           member<bool>(params, "isPelmo", true));
        return true;
    case 11:
        signer.closeSession(command.sessionInfo);
        return true;
    case 12: {
        const nlohmann::json keys = memberOrNull(params, "keys");
        checkKeys(origin, keys, "", false);
        answer.result = ORVEXSigner::getProperties(keys);
        return true;
    }
    case 13: {
        const nlohmann::json properties = memberOrNull(params, "properties");
        checkKeys(origin, properties, "key", true);
        ORVEXSigner::setProperties(properties, globalStoreFor(origin));
        return true;
    }
    case 14:
        answer.result = signer.openMulticlientSession(member<std::string>(params, "root", ""), origin,
                                                      member<std::string>(params, "cfcSessionId", ""));
        return true;
    case 16:
        signer.findSession(command.sessionInfo)->setPelmoMode(member<bool>(params, "isPelmo", true));
        return true;
    case 17:
        signer.clearSavedPasswords();
        return true;
    case 18:
        answer.result = crashSummary(installPath() + "/logs");
        return true;
    default:
        return false;
    }
}

void dispatch(const JsonCommand& original, JsonAnswer& answer)
{
    const JsonCommand* command = &original;
    JsonCommand mapped;
    if (original.id == json_api::NONE) {
        mapped = original;
        mapped.updateId();
        command = &mapped;
    }
    answer.result = nlohmann::json::object();
    ORVEXSigner& signer = *ORVEXSigner::instance;
    if (runEntryCommand(signer, *command, answer))
        return;
    if (command->sessionInfo.origin != SYSTEM_HOST_NAME)
        signer.executePanelCommands();
    const auto found = signer.findBusySession(command->sessionInfo);
    answer = found.session->executeCommand(command);
    // a hold that began or ended with this command shows in the control panel
    if (command->sessionInfo.origin != SYSTEM_HOST_NAME)
        signer.publishWindowHolds();
}

} // namespace

std::uint16_t transmit(const JsonCommand* command, JsonAnswer* answer)
{
    if (command == nullptr || answer == nullptr)
        return 203;
    ORVEXSigner::init(); // outside the error handling: the caller guards the first call
    try {
        dispatch(*command, *answer);
    } catch (const BasicException& error) {
        answer->error = BasicException(error.code(), error.what(), error.data());
    } catch (const std::exception& error) {
        answer->error = BasicException(200, error.what(), "");
    } catch (...) {
        answer->error = UnknownError();
    }
    return 0;
}

int installId(char** out)
{
    std::string id;
    try {
        id = ORVEXSigner::localStorage().get(ORVEX_SIGNER_ID);
    } catch (...) {
        return 0;
    }
    char* copy = static_cast<char*>(std::malloc(id.size() + 1));
    *out = copy;
    if (copy == nullptr)
        return 0;
    std::memcpy(copy, id.c_str(), id.size() + 1);
    return 1;
}

int clearCache()
{
    try {
        ORVEXSigner::localStorage().get(ORVEX_SIGNER_ID); // no installation id: nothing is cleared
        // the installation id stays, and so do the commands the panel queued and the holds it shows: a
        // cleared cache never undoes another panel action
        ORVEXSigner::localStorage().keepOnly({ORVEX_SIGNER_ID, QS_COMMANDS, QS_WINDOWS_HELD});
        return 1;
    } catch (...) {
        return 0;
    }
}

} // namespace orvex_signer
