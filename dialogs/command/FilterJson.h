#pragma once

#include "dialogs/window/Panels.h"

#include <nlohmann/json.hpp>

// One element of a command's "filters": "text" and "pattern" (each "" when absent), as system-encoded text.
void from_json(const nlohmann::json& json, Filter& filter);
