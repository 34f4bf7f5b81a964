#pragma once

#include "dialogs/policy/PasswordPolicy.h"

#include <nlohmann/json.hpp>

namespace cryptoprovider::parse
{

// The "passwordPolicy" object of a command's params. Absent: lengths 6 to 32 and no requirements.
// Lengths outside 6 <= minLength <= maxLength <= 32 throw std::invalid_argument. The counts and the
// window length are taken by their low byte; an empty or absent sequence list gives the default rows.
PasswordPolicy passwordPolicy(const nlohmann::json& params);

} // namespace cryptoprovider::parse
