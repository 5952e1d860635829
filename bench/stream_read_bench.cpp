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
    auto table = MakeLongTable(state.range(0));
    ReadStreams(state, table, 1);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadLongArray)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return streambench::RunWithChainCheck(argc, argv, "BM_ReadChain/");
}
