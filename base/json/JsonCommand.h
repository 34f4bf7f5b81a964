#pragma once

#include "base/json/CommandId.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

struct SessionInfo {
    std::string sessionId;
    std::string origin;
};

// One parsed request. The record is passed by pointer between the deliverables, so they all share this
// layout. The control panel fills one field by field.
class JsonCommand
{
  public:
    JsonCommand() = default;
    // Parses the request body; uri is the request path (a "/v1" prefix makes it a REST request).
    // Fails with BasicException: 202 unparsable body or a member of the wrong kind, 201 no command,
    // 203 "params" absent or not an object.
    JsonCommand(std::string_view body, std::string_view origin, std::string_view uri);

    // Sets the id from the REST path; UnknownCommand when the path is not in REST_API_TABLE.
    void updateId();

    json_api::CommandId id = json_api::NONE;
    nlohmann::json params;
    SessionInfo sessionInfo;
    std::string requestId;
    std::string tabId;
    std::vector<json_api::ExtCommandId> extCommandIds;
    std::string path;
};
