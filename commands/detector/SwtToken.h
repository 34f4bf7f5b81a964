#pragma once

#include <string>

class ClientProperties;

namespace detector
{

// The key of the fingerprint's token in the global property store; a web page may neither read nor
// write it through the property commands.
inline constexpr char SWT_PROPERTY[] = "SWT";

// The token of 64 upper-case hex digits kept under "SWT" in the store, made from 32 random bytes the
// first time it is asked for. A store that cannot be read or written throws.
std::string getSWTToken(const ClientProperties& globalStore);

} // namespace detector
