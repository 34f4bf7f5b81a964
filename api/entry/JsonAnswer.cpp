#include "api/entry/JsonAnswer.h"

#include <utility>

JsonAnswer::JsonAnswer(nlohmann::json result, BasicException error, std::string addedInfo)
    : result(std::move(result)), error(std::move(error)), addedInfo(std::move(addedInfo))
{
}

JsonAnswer::JsonAnswer(JsonAnswer&& other) noexcept
{
    *this = std::move(other);
}

JsonAnswer& JsonAnswer::operator=(JsonAnswer&& other) noexcept
{
    if (this == &other)
        return *this;
    result = std::move(other.result);
    other.result = nullptr;
    const std::uint16_t code = other.error.code();
    error = std::move(other.error);
    other.error = BasicException(code, {}, {});
    addedInfo = std::move(other.addedInfo);
    other.addedInfo.clear();
    return *this;
}
