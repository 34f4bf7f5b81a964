#include "base/text/Site.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <memory>

namespace web_site
{
namespace
{

struct ListRelease {
    void operator()(psl_ctx_t* list) const { psl_free(list); }
};

// Loaded once; read-only from then on, so every thread may look names up in it.
const psl_ctx_t* suffixList()
{
    static const std::unique_ptr<psl_ctx_t, ListRelease> loaded(psl_latest(nullptr));
    return loaded ? loaded.get() : psl_builtin();
}

// The host of "scheme://host[:port][/...]"; empty when the text names none.
std::string_view hostOf(std::string_view origin)
{
    const auto schemeEnd = origin.find("://");
    if (schemeEnd == std::string_view::npos)
        return {};
    std::string_view rest = origin.substr(schemeEnd + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto userEnd = rest.rfind('@'); userEnd != std::string_view::npos)
        rest = rest.substr(userEnd + 1);
    if (rest.starts_with('['))
        return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

bool isIpv4(const std::string& host)
{
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

} // namespace

std::string siteOf(std::string_view origin)
{
    std::string host(hostOf(origin));
    // "bank.example." and "bank.example" name one host
    while (host.ends_with('.'))
        host.pop_back();
    if (host.empty())
        return std::string(origin);
    if (host.starts_with('[') || isIpv4(host))
        return host;
    const psl_ctx_t* list = suffixList();
    const char* registrable = list != nullptr ? psl_registrable_domain(list, host.c_str()) : nullptr;
    return registrable != nullptr ? std::string(registrable) : host;
}

} // namespace web_site
