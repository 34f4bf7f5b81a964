/*
 * Reads a filter's two strings; a present value of another JSON type throws.
 */
#include "dialogs/command/FilterJson.h"

#include "base/text/Encoding.h"

void from_json(const nlohmann::json& json, Filter& filter)
{
    filter.text = encoding::utf8_to_sys(json.value("text", std::string()));
    filter.pattern = encoding::utf8_to_sys(json.value("pattern", std::string()));
}
