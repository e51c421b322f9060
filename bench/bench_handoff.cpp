// Round trip of one hand-off from a connection thread to the main thread: this program's
// main thread runs the event loop as the server's does; the benchmarks run on a worker thread.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>
#include <thread>

#include "net/UiHandoff.h"

namespace {

void BM_HandoffRoundTrip(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) zul::net::RunInUiThread([&] { ++counter; });
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandoffRoundTrip)->UseRealTime();

// Several connection threads handing off at once, served one at a time.
void BM_HandoffContended(benchmark::State& state) {
  static std::atomic<long> counter{0};
  for (auto _ : state) zul::net::RunInUiThread([&] { counter.fetch_add(1, std::memory_order_relaxed); });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandoffContended)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  zul::net::InstallUiThread();
  benchmark::Initialize(&argc, argv);
  std::thread worker([&] {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zul::net::PostToUiThread([&] { app.quit(); });
  });
  const int rc = app.exec();
  worker.join();
  return rc;
}
