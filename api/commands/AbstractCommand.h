#pragma once

#include "base/errors/BasicException.h"
#include "base/json/CommandId.h"

#include <nlohmann/json.hpp>

// The base of every command that a session runs: its id, parameters, result, error and two flags.
class AbstractCommand
{
  public:
    AbstractCommand(json_api::CommandId id, nlohmann::json params, bool legacyMode);
    virtual ~AbstractCommand() = default;
    AbstractCommand(const AbstractCommand&) = delete;
    AbstractCommand& operator=(const AbstractCommand&) = delete;

    virtual void execute() = 0;

    json_api::CommandId id() const { return id_; }
    const nlohmann::json& params() const { return params_; }
    const nlohmann::json& result() const { return result_; }
    BasicException error() const { return error_; }
    bool isLegacyMode() const { return legacyMode_; }

    void setResult(const nlohmann::json& result);
    // Keeps the result; copies code, message and data.
    void setError(const BasicException& error);
    bool& isDone() { return done_; }

  private:
    json_api::CommandId id_;
    nlohmann::json params_;
    nlohmann::json result_ = nlohmann::json::object();
    BasicException error_;
    bool done_ = false;
    bool legacyMode_;
};
