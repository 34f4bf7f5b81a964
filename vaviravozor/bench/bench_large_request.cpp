// What one large request costs on its way to the request process, piece by piece (Google
// Benchmark, not run by CTest): the request's JSON read and written as the front and the request
// process do it (beside the JSON library's own reader and writer), and the hand-over of the text
// over a message queue to a second process, with the front's bounded send and the request
// process's receive.
#include "base/json/JsonParse.h"
#include "vaviravozor/front/MessageQueue.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace
{

// The body of a "/digest" request with size bytes of hexadecimal data.
std::string hexRequest(std::int64_t size)
{
    std::string body = R"({"sessionId":"0123456789ABCDEF0123456789ABCDEF","params":{"data":")";
    body.reserve(body.size() + static_cast<std::size_t>(size) + 3);
    for (std::int64_t i = 0; i < size; ++i)
        body += "0123456789abcdef"[i % 16];
    return body + "\"}}";
}

// The queue's envelope around it, as the front writes it.
std::string envelope(const std::string& body)
{
    return json_text::dumpStrict(
        nlohmann::json{{"data", body}, {"origin", "https://bank.example"}, {"port", 50000}, {"uri", "/v1/digest"}});
}

void BM_ReadRequest(benchmark::State& state)
{
    const std::string text = envelope(hexRequest(state.range(0)));
    for (auto _ : state) {
        auto outer = json_text::parse(text);
        auto inner = json_text::parse(outer["data"].get_ref<const std::string&>());
        benchmark::DoNotOptimize(inner);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ReadRequestWithTheLibrary(benchmark::State& state)
{
    const std::string text = envelope(hexRequest(state.range(0)));
    for (auto _ : state) {
        auto outer = nlohmann::json::parse(text);
        auto inner = nlohmann::json::parse(outer["data"].get_ref<const std::string&>());
        benchmark::DoNotOptimize(inner);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_WriteEnvelope(benchmark::State& state)
{
    const nlohmann::json value{{"data", hexRequest(state.range(0))}, {"origin", "https://bank.example"}};
    for (auto _ : state)
        benchmark::DoNotOptimize(json_text::dumpStrict(value));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_WriteEnvelopeWithTheLibrary(benchmark::State& state)
{
    const nlohmann::json value{{"data", hexRequest(state.range(0))}, {"origin", "https://bank.example"}};
    for (auto _ : state)
        benchmark::DoNotOptimize(value.dump());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// A second process that answers every queue of the folder as the request process does: it takes
// the whole request with tryPop and answers a short text.
pid_t startReceiver(const std::string& folder)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    for (;;) {
        for (std::uint64_t number = 0; number < ipc::QUEUE_NUMBERS; ++number) {
            const std::string path = ipc::queuePath(folder, number);
            if (::access(path.c_str(), F_OK) != 0)
                continue;
            try {
                ipc::MessageQueue queue(path, ipc::MessageQueue::OPEN);
                if (const auto request = queue.tryPop(ipc::MessageQueue::REQUEST))
                    queue.push(std::to_string(request->size()), ipc::MessageQueue::ANSWER);
            } catch (const std::exception&) {
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void BM_QueueHandOver(benchmark::State& state)
{
    char folderName[] = "/tmp/handover-XXXXXX";
    const std::string folder = ::mkdtemp(folderName);
    const pid_t receiver = startReceiver(folder);
    const std::string text = envelope(hexRequest(state.range(0)));
    std::atomic<std::uint64_t> counter{1};
    for (auto _ : state) {
        auto queue = ipc::MessageQueue::createFresh(folder, counter);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        if (!queue.push(text, ipc::MessageQueue::REQUEST, deadline) || !queue.waitReceived(deadline)) {
            state.SkipWithError("the receiver took nothing");
            break;
        }
        benchmark::DoNotOptimize(queue.pop(ipc::MessageQueue::ANSWER, deadline));
    }
    ::kill(receiver, SIGKILL);
    ::waitpid(receiver, nullptr, 0);
    ipc::removeMessageQueues(folder);
    ::rmdir(folder.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_ReadRequest)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRequestWithTheLibrary)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteEnvelope)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteEnvelopeWithTheLibrary)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueHandOver)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
