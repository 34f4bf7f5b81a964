// How long the bank's small request waits while other sites keep large bodies going (Google
// Benchmark, not run by CTest): the request process's loop runs in a child process with the
// build's core library, and the front's side of each exchange runs here, as in the server's workers.
// Each heavy site sends 64 MiB "/v1/digest" requests (hexadecimal data, Streebog-256) one after
// the other, each from a registrable domain of its own; the bank opens a session every
// 200 ms. Counters: the bank's median and worst wait in ms, and the heavy requests answered.
// Usage: large_request_bench is the hand-over; this one runs BENCH_SECONDS (30) per row.
#include "base/system/Installation.h"
#include "vaviravozor/front/CommandProcessing.h"
#include "vaviravozor/front/CoreBinding.h"
#include "vaviravozor/front/RequestFront.h"
#include "vaviravozor/front/RequestProcessMark.h"
#include "vaviravozor/src/RequestLoop.h"
#include "vaviravozor/tests/LocalSocket.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

std::chrono::seconds benchSeconds()
{
    const char* text = ::getenv("BENCH_SECONDS");
    return std::chrono::seconds(text != nullptr ? std::max(1, std::atoi(text)) : 30);
}

// An installation folder with the build's core library and a server pid file naming this process,
// and the request process's loop serving it from a child process.
class RunningRequestProcess
{
  public:
    RunningRequestProcess()
    {
        char name[] = "/tmp/sites-in-turn-XXXXXX";
        folder_ = ::mkdtemp(name);
        for (const char* sub : {"tmp", "conf", "logs"})
            std::filesystem::create_directory(folder_ + "/" + sub);
        std::ofstream(folder_ + "/nginx.pid") << ::getpid();
        std::filesystem::copy_file(ORVEX_CORE_LIBRARY, folder_ + "/libORVEXSigner.so");
        orvex_signer::setInstallPath(folder_);
        orvex_signer::m_orvexSigner.reset();
        child_ = ::fork();
        if (child_ == 0) {
            const front::RequestProcessMark mark(folder_ + "/tmp");
            vaviravozor(folder_ + "/tmp");
            ::_exit(0);
        }
        while (!front::vaviravozorRuns())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~RunningRequestProcess()
    {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        orvex_signer::setInstallPath("");
        std::filesystem::remove_all(folder_);
    }
    RunningRequestProcess(const RunningRequestProcess&) = delete;
    RunningRequestProcess& operator=(const RunningRequestProcess&) = delete;

  private:
    std::string folder_;
    pid_t child_ = -1;
};

// This process plays the server (it listens on a port of the server's range) and the browser.
class Browser
{
  public:
    Browser()
    {
        std::uint16_t port = 1111;
        server_ = local_socket::listen(port, 64);
        while (server_ == -1 && port < 1211)
            server_ = local_socket::listen(++port, 64);
        port_ = port;
    }
    ~Browser()
    {
        for (const int fd : connections_)
            ::close(fd);
        ::close(server_);
    }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // A fresh connection of this user's browser.
    detector::BrowserConnection connect()
    {
        const int browser = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const std::uint16_t browserPort = local_socket::connect(browser, port_);
        connections_.push_back(browser);
        const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
        return local_socket::ends(loopback, browserPort, loopback, htons(port_));
    }

  private:
    int server_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> connections_;
};

std::string sessionOf(const std::string& answer)
{
    const auto parsed = nlohmann::json::parse(answer, nullptr, false);
    return parsed.is_object() && parsed.contains("result") && parsed["result"].is_string()
               ? parsed["result"].get<std::string>()
               : std::string();
}

void BM_BankWaitsBesideHeavySites(benchmark::State& state)
{
    const int heavySites = static_cast<int>(state.range(0));
    const RunningRequestProcess requestProcess;
    Browser browser;
    std::atomic<bool> stop{false};
    std::atomic<int> heavyAnswered{0};
    std::vector<std::thread> heavy;
    for (int site = 0; site < heavySites; ++site)
        heavy.emplace_back([&, site] {
            const std::string origin = "https://heavy" + std::to_string(site) + ".example";
            const auto connection = browser.connect();
            const std::string session =
                sessionOf(mac::commandProcessing(R"({"params":{}})", origin, &connection, "/v1/session/open"));
            std::string body = R"({"sessionId":")" + session +
                               R"(","params":{"algorithmOid":"1.2.643.7.1.1.2.2","data":")";
            for (std::size_t i = 0; i < std::size_t{64} << 20; ++i)
                body += "0123456789abcdef"[i % 16];
            body += "\"}}";
            while (!stop) {
                try {
                    mac::commandProcessing(body, origin, &connection, "/v1/digest");
                    ++heavyAnswered;
                } catch (const std::exception&) {
                }
            }
        });
    std::vector<double> waits;
    for (auto _ : state) {
        const auto connection = browser.connect();
        // the heavy requests have begun
        std::this_thread::sleep_for(std::chrono::seconds(heavySites > 0 ? 3 : 0));
        const auto end = Clock::now() + benchSeconds();
        while (Clock::now() < end) {
            const auto asked = Clock::now();
            try {
                const auto answer = mac::commandProcessing(R"({"params":{}})", "https://bank.example",
                                                           &connection, "/v1/session/open");
                if (sessionOf(answer).empty())
                    state.SkipWithError(("the bank's session did not open: " + answer).c_str());
            } catch (const std::exception& error) {
                state.SkipWithError(error.what());
            }
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    stop = true;
    for (auto& thread : heavy)
        thread.join();
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        state.counters["bank_median_ms"] = waits[waits.size() / 2];
        state.counters["bank_worst_ms"] = waits.back();
        state.counters["bank_requests"] = static_cast<double>(waits.size());
    }
    state.counters["heavy_answered"] = heavyAnswered.load();
}

} // namespace

BENCHMARK(BM_BankWaitsBesideHeavySites)->Arg(0)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
