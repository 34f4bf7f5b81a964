#include "api/commands/AbstractCommand.h"

AbstractCommand::AbstractCommand(json_api::CommandId id, nlohmann::json params, bool legacyMode)
    : id_(id), params_(std::move(params)), legacyMode_(legacyMode)
{
}

void AbstractCommand::setResult(const nlohmann::json& result)
{
    result_ = result;
    done_ = true;
}

void AbstractCommand::setError(const BasicException& error)
{
    error_ = BasicException(error.code(), error.what(), error.data());
    done_ = true;
}
