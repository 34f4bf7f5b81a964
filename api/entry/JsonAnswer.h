#pragma once

#include "base/errors/BasicException.h"

#include <nlohmann/json.hpp>

#include <string>

// What one command returns. The record is filled by the core library's transmit and read by its callers
// (the request loop, the request front and the control panel), so they all share this layout.
struct JsonAnswer {
    JsonAnswer() = default;
    JsonAnswer(nlohmann::json result, BasicException error, std::string addedInfo);
    JsonAnswer(const JsonAnswer&) = default;
    JsonAnswer& operator=(const JsonAnswer&) = default;
    JsonAnswer(JsonAnswer&& other) noexcept;
    // Takes the other's result and texts; the other keeps its error code, with a null result and empty texts.
    JsonAnswer& operator=(JsonAnswer&& other) noexcept;

    nlohmann::json result;          // null in a new record
    BasicException error;           // code 0: no error
    std::string addedInfo;
};
