#pragma once

// The answer record of the core library, shared by every deliverable that calls it.
#if __has_include("api/entry/JsonAnswer.h")
// (only its inline parts are used: no library of the core is linked into the front)
#include "api/entry/JsonAnswer.h"
#else
#include "base/errors/BasicException.h"

#include <nlohmann/json.hpp>

#include <string>

struct JsonAnswer {
    nlohmann::json result;
    BasicException error;
    std::string addedInfo;
};
#endif
