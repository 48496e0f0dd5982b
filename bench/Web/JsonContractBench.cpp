// Parsing time of the notices document against its length: it should grow in proportion
// (the reported complexity reads O(N)). 80,000 notices are about the 4 MiB a body may hold.
#include <benchmark/benchmark.h>

#include <string>

#include "Models/AppJsonSerializerContext.h"

using TessalineQuillmere::Models::AppJsonSerializerContext;

namespace {

std::string Notices(int count) {
    std::string json = "[";
    for (int i = 0; i < count; ++i)
        json += (i ? "," : "") + std::string(R"({"type": "info", "title": "Notice )") + std::to_string(i) +
                R"(", "content": "Body", "time": "2026-12-01", "extra": [1, {"a": null}]})";
    return json + "]";
}

void BM_ParseNotices(benchmark::State& state) {
    const std::string json = Notices(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            AppJsonSerializerContext::DeserializeAnnouncements(QByteArrayView(json.data(), json.size())));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

}  // namespace

BENCHMARK(BM_ParseNotices)->RangeMultiplier(2)->Range(10'000, 80'000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
