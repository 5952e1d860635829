// Costs of ObjectFromStream: deep chains (time must grow linearly with depth), a wide graph of
// scalar-laden objects, and one large Long array. Each Stream is written once, before timing;
// the rebuilt graph is released outside the timed part.
//
// After the runs the program compares the 20,000-deep chain with the 10,000-deep one and fails
// (exit code 1) when the deeper chain takes more than 2.5 times as long.

#include <benchmark/benchmark.h>

#include <cstdint>  // property types
#include <cstdio>   // the linearity verdict
#include <map>      // chain timings by depth
#include <memory>   // objects
#include <string>   // String properties
#include <utility>  // std::move
#include <vector>   // the tree, the array

#include "replicor/class_builder.hpp"
#include "replicor/control.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/server.hpp"
#include "stream_graphs.hpp"

namespace {

using namespace streambench;
using replicor::ObjectRef;

void ReadStreams(benchmark::State& state, const ObjectRef& source, double objects) {
    auto control = MakeControl();
    const replicor::ByteArray stream = control->StreamFromObject(source);
    for (auto _ : state) {
        ObjectRef rebuilt = control->ObjectFromStream(stream);
        benchmark::DoNotOptimize(rebuilt.get());
        state.PauseTiming();
        rebuilt.reset();
        state.ResumeTiming();
    }
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
    state.counters["objects"] = objects;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.size()));
}

void BM_ReadChain(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    ReadStreams(state, MakeChain(depth), depth);
}
BENCHMARK(BM_ReadChain)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ReadTree(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ReadStreams(state, MakeTree(count), count);
}
BENCHMARK(BM_ReadTree)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadLongArray(benchmark::State& state) {
    auto table = std::make_shared<Table>();
    std::vector<std::int32_t> values(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::int32_t>(i * 2654435761u);
    table->longs = replicor::SafeArray::FromVector(std::move(values));
    ReadStreams(state, table, 1);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadLongArray)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Keeps the chain timings while the console shows every run: CPU time, which other programs on
// the machine disturb less than wall time, and the median when runs are repeated.
class ChainTimings : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            if (name.rfind("BM_ReadChain/", 0) != 0) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                perDepth[std::stoi(name.substr(13))] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<int, double> perDepth;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ChainTimings reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto shallow = reporter.perDepth.find(10000);
    const auto deep = reporter.perDepth.find(20000);
    if (shallow == reporter.perDepth.end() || deep == reporter.perDepth.end()) return 0;
    const double ratio = deep->second / shallow->second;
    std::printf("chain 20000 / chain 10000 (CPU time) = %.2f, limit 2.50: %s\n", ratio,
                ratio <= 2.5 ? "linear" : "not linear");
    return ratio <= 2.5 ? 0 : 1;
}
