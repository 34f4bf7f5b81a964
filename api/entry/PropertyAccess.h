#pragma once

#include <string_view>

namespace orvex_signer
{

// True when a command of this origin may read (or, with forWriting, write) the global property key.
// The control panel and the front (origin = the system's host name) may touch every key; a web page may
// not touch the system's own keys: the panel's command queue, the port auto-selection, the device
// fingerprint's token, the list of which origin wrote which key, the granted-path flags and other
// pages' scoped keys, nor overwrite the installation id or the user's language.
bool mayAccessGlobalProperty(std::string_view origin, std::string_view key, bool forWriting);

// Refuses with CommandIsForbidden (code 206, "Host ... is forbidden") when mayAccessGlobalProperty is false.
void checkGlobalPropertyAccess(std::string_view origin, std::string_view key, bool forWriting);

} // namespace orvex_signer
