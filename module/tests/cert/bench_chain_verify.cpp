// Time against size of chain verification through the module's export (Google Benchmark, not run by
// CTest), 1 to 8 MiB of certificates and lists as certificate objects of a session on the simulated token:
// - ChainWalk: a leaf under as many authorities as fill the size, listed from the root's end down;
// - UnrelatedLists: leaf and authority, half the size in other certificates, half in lists of other issuers;
// - ListsOfOneIssuer: leaf and authority (four certificates of its name with another key before it) and
//   lists of that authority filling the size, the last revoking the leaf.
// Counters: certificates and lists.
//   ./chain_verify_bench --benchmark_filter=Walk
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "chain_inputs.h"
#include "module/tests/module_fixture.h"

namespace {

constexpr size_t MIB = size_t{1} << 20;

void run(benchmark::State& state, const cert_test::ChainInputs& inputs, CK_RV expected)
{
  // The module initialised over the test PC/SC library with one simulated token, and a session on it.
  static CK_SESSION_HANDLE session = [] {
    pcsc_fake::reset();
    static auto token = std::shared_ptr<cardsim::VuderCard>(
        cardsim::VuderCard::personalised(didavo_test::reference_of(didavo_test::USER_PIN),
                                         didavo_test::reference_of(didavo_test::SO_PIN))
            .release());
    pcsc_fake::add_reader("Sim Reader 00");
    pcsc_fake::insert_card("Sim Reader 00", token);
    CK_SESSION_HANDLE h = 0;
    if (C_Initialize(nullptr) != CKR_OK || C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK)
      throw std::runtime_error("no module session");
    return h;
  }();
  cert_test::SessionInputs objects(session, inputs);
  for (auto _ : state) {
    const cert_test::Verdict verdict = objects.verify();
    if (verdict.rv != expected)
      state.SkipWithError("unexpected verdict");
  }
  state.counters["certificates"] = static_cast<double>(inputs.chain.size() + inputs.trusted.size());
  state.counters["lists"] = static_cast<double>(inputs.crls.size());
}

void BM_ChainWalk(benchmark::State& state)
{
  const size_t one = cert_test::longChain(1).chain.back().size();
  run(state, cert_test::longChain(static_cast<int>(static_cast<size_t>(state.range(0)) * MIB / one)), CKR_OK);
}

void BM_UnrelatedLists(benchmark::State& state)
{
  run(state, cert_test::unrelatedLists(static_cast<size_t>(state.range(0)) * MIB), CKR_OK);
}

void BM_ListsOfOneIssuer(benchmark::State& state)
{
  const size_t one = cert_test::forge().crl("Inter", {5000}).size();
  run(state, cert_test::manyListsOfOneIssuer(static_cast<int>(static_cast<size_t>(state.range(0)) * MIB / one)),
      ZUVOVI_CERT_REVOKED);
}

}  // namespace

BENCHMARK(BM_ChainWalk)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnrelatedLists)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListsOfOneIssuer)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
