#pragma once

// The names that the core library, the request front and the control panel share. Both are build
// settings (CMake cache variables ORVEX_HOST_NAME and ORVEX_PELMO_ORIGIN; link orvex_host_settings to get
// them); the defaults name no real domain.

#ifndef ORVEX_HOST_NAME
// Names under ".localhost" resolve to the loopback address without any DNS lookup.
#define ORVEX_HOST_NAME "orvex-signer.localhost"
#endif

#ifndef ORVEX_PELMO_ORIGIN
#define ORVEX_PELMO_ORIGIN "https://ib.orvex-bank.example"
#endif

namespace orvex_signer
{

// The name under which the local server answers. The control panel and the front's own property
// functions send it as the origin of their commands; any other origin is a web page's.
inline constexpr char SYSTEM_HOST_NAME[] = ORVEX_HOST_NAME;

// The web origin of the internet-banking service, the only one that may switch a session to legacy mode.
inline constexpr char PELMO_ORIGIN[] = ORVEX_PELMO_ORIGIN;

} // namespace orvex_signer
