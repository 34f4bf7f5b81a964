#include "base/json/JsonCommand.h"

#include "base/errors/CommandErrors.h"
#include "base/json/JsonNumbers.h"
#include "base/json/JsonParse.h"
#include "base/json/Keys.h"
#include "base/json/RestApi.h"
#include "base/l10n/SignerTexts.h"

#include <optional>
#include <utility>

namespace
{

constexpr std::uint16_t MALFORMED_REQUEST = 202;
constexpr char EXT_PROTOCOL_1_1[] = "1.1";

// Absent: empty text; a string: taken as it is; anything else: the JSON library's type error.
std::string optionalString(const nlohmann::json& body, const char* key)
{
    const auto it = body.find(key);
    if (it == body.end())
        return {};
    return it->get<std::string>();
}

void takeExtendedNumbers(nlohmann::json& params, std::vector<json_api::ExtCommandId>& numbers)
{
    const auto it = params.find(json_api::command::ADDED_INFO);
    if (it == params.end() || it->is_null())
        return;
    const nlohmann::json& addedInfo = *it;
    if (!addedInfo.is_object())
        (void)addedInfo.at(json_api::detector::EXT_COMMANDS); // raises the library's type error
    const auto list = addedInfo.find(json_api::detector::EXT_COMMANDS);
    if (list == addedInfo.end() || !list->is_array())
        return;
    const nlohmann::json commands = *list;
    const auto version = addedInfo.find(json_api::detector::PROTOCOL_VERSION);
    const bool current = version != addedInfo.end() && version->get<std::string>() == EXT_PROTOCOL_1_1;
    params.erase(json_api::command::ADDED_INFO);
    if (!current)
        return;
    for (const nlohmann::json& element : commands) {
        if (!element.is_number())
            continue;
        if (const auto number = conv::json_to_uint32(element))
            numbers.push_back(static_cast<json_api::ExtCommandId>(*number));
    }
}

} // namespace

JsonCommand::JsonCommand(std::string_view body, std::string_view origin, std::string_view uri)
{
    try {
        nlohmann::json request = json_text::parse(body);
        if (!request.is_object())
            throw UnknownCommand();

        const std::string_view prefix = rest_api::versions::V1;
        if (uri.substr(0, prefix.size()) == prefix) {
            path.assign(uri.substr(prefix.size()));
            const auto row = REST_API_TABLE.find(path);
            id = row != REST_API_TABLE.end() ? row->second : json_api::NONE;
        } else {
            const auto number = request.find(json_api::command::ID);
            if (number == request.end() || !number->is_number())
                throw UnknownCommand();
            const auto value = conv::json_to_uint32(*number);
            if (!value)
                throw UnknownCommand();
            id = static_cast<json_api::CommandId>(*value);
            requestId = optionalString(request, json_api::command::REQUEST_ID);
            tabId = optionalString(request, json_api::command::TAB_ID);
        }

        sessionInfo.origin.assign(origin);
        sessionInfo.sessionId = optionalString(request, json_api::command::SESSION_ID);

        const auto requestParams = request.find(json_api::command::PARAMS);
        if (requestParams == request.end() || !requestParams->is_object())
            throw InvalidParam();
        // moved, not copied: a document to sign may be megabytes of text
        params = std::move(*requestParams);

        takeExtendedNumbers(params, extCommandIds);
    } catch (const BasicException&) {
        throw;
    } catch (const std::exception& e) {
        throw BasicException(MALFORMED_REQUEST, e.what(), {});
    } catch (...) {
        throw BasicException(MALFORMED_REQUEST, orvex_signer::localization().message("QS-006002"), {});
    }
}

void JsonCommand::updateId()
{
    const auto row = REST_API_TABLE.find(path);
    if (row == REST_API_TABLE.end())
        throw UnknownCommand();
    id = row->second;
}
