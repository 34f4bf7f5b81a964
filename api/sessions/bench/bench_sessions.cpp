// What another site's ping costs while one page opens sessions without end (a plain program, not run
// by CTest). It writes the property file of the user it runs as: run it as a test user, e.g.
//   runuser -u orvextest -- build/api/sessions/sessions_bench [hosts] [sessions per host]
// Rows: one site opening sessions from many hosts (its subdomains), and as many sites of one host each.
// Between two hosts' opens the bank pings its session; the median and worst ping are printed, with the
// sessions the core holds at the end.
#include "api/sessions/ORVEXSigner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

void row(const char* what, int hosts, int perHost, const std::function<std::string(int)>& originOf)
{
    ORVEXSigner signer;
    const std::string bank = signer.openSession("/ib", "https://bank.example", true);
    std::vector<double> pings;
    std::vector<std::string> opened;
    const auto started = Clock::now();
    for (int host = 0; host < hosts; ++host) {
        for (int i = 0; i < perHost; ++i)
            opened.push_back(signer.openSession("", originOf(host), true));
        const auto before = Clock::now();
        signer.pingSession(SessionInfo{bank, "https://bank.example"});
        pings.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::size_t held = 0;
    for (const auto& id : opened) {
        try {
            signer.findSession(SessionInfo{id, ""});
            ++held;
        } catch (...) {
        }
    }
    std::sort(pings.begin(), pings.end());
    std::printf("| %s | %d | %zu | %.3f ms | %.3f ms | %.1f s |\n", what, hosts * perHost, held,
                pings[pings.size() / 2], pings.back(), seconds);
}

} // namespace

int main(int argc, char** argv)
{
    if (::getuid() == 0) {
        std::fprintf(stderr, "run as a test user: the benchmark writes the user's property file\n");
        return 2;
    }
    const int hosts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
    const int perHost = argc > 2 ? std::max(1, std::atoi(argv[2])) : 32;
    ORVEXSigner::init();
    std::printf("| opening | sessions opened | held | bank's ping: median | worst | all opens |\n");
    row("one site, a host each time", hosts, perHost,
        [](int host) { return "https://h" + std::to_string(host) + ".heavy.example"; });
    row("a site of its own each time", hosts, perHost,
        [](int host) { return "https://site" + std::to_string(host) + ".example"; });
    return 0;
}
