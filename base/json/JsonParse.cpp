#include "base/json/JsonParse.h"

#include "base/json/QuickJsonReader.h"
#include "base/json/QuickJsonWriter.h"

namespace json_text
{
namespace
{

// Refuses a container whose parent is already MAX_DEPTH levels down (depth counts the open
// containers around the new one).
bool limitDepth(int depth, nlohmann::json::parse_event_t event, nlohmann::json&)
{
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth >= MAX_DEPTH)
        throw TooDeeplyNested();
    return true;
}

} // namespace

TooDeeplyNested::TooDeeplyNested()
    : std::runtime_error("JSON nested more than " + std::to_string(MAX_DEPTH) + " levels deep")
{
}

nlohmann::json parse(std::string_view text)
{
    if (auto value = quickParse(text, MAX_DEPTH))
        return std::move(*value);
    return nlohmann::json::parse(text.begin(), text.end(), limitDepth);
}

nlohmann::json parseOrDiscarded(std::string_view text)
{
    try {
        return parse(text);
    } catch (const std::exception&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

std::string dump(const nlohmann::json& value)
{
    return quickDump(value, nlohmann::json::error_handler_t::replace);
}

std::string dumpStrict(const nlohmann::json& value)
{
    return quickDump(value, nlohmann::json::error_handler_t::strict);
}

} // namespace json_text
