// Time against size of "/x509/encrypt" through the command (Google Benchmark, not run by CTest), 1 to
// 8 MiB of request, over a provider that answers with envelopes of the size a token makes (each item with
// 300 bytes per recipient):
// - EncryptHalfRecipients: half the request in certificates of 600 bytes, half in items of 100 bytes;
//   every item for every certificate would be an answer of gigabytes, refused before the provider is asked;
// - EncryptOneRecipient: one certificate and items of 100 bytes filling the request, answered.
// Counters: certificates, items, answered (1 or 0).
//   ./encrypt_answer_bench --benchmark_filter=OneRecipient
#include "commands/crypto/tests/CaseTestSupport.h"
#include "commands/crypto/tests/EnvelopeRequests.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

constexpr std::size_t MIB = std::size_t{1} << 20;

void run(benchmark::State& state, std::size_t certificates, std::size_t items)
{
    const nlohmann::json request = envelope_test::encryptRequest(certificates, items);
    const auto provider = std::make_shared<envelope_test::EnvelopingProvider>();
    int code = 0;
    for (auto _ : state)
        code = runCase(502, request, provider).code;
    state.counters["certificates"] = static_cast<double>(certificates);
    state.counters["items"] = static_cast<double>(items);
    state.counters["answered"] = code == 0 ? 1 : 0;
}

void BM_EncryptHalfRecipients(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * MIB;
    run(state, bytes / 2 / 600, bytes / 2 / 100);
}

void BM_EncryptOneRecipient(benchmark::State& state)
{
    run(state, 1, static_cast<std::size_t>(state.range(0)) * MIB / 100);
}

} // namespace

BENCHMARK(BM_EncryptHalfRecipients)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptOneRecipient)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
