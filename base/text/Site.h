#pragma once

#include <string>
#include <string_view>

namespace web_site
{

// The site a web origin belongs to: the registrable domain of its host by the public suffix list (the
// system's copy when there is one, else the list built into the library), so that every subdomain, scheme
// and port of one domain is one site, while the names under a public suffix (a hosting provider's
// included) are sites of their own. A host with no registrable domain (an IP address, a single label, a
// public suffix itself) is a site of its own; an origin that names no host is its own site.
std::string siteOf(std::string_view origin);

} // namespace web_site
