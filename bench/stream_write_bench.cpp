// Costs of StreamFromObject: deep chains (time must grow linearly with depth), a wide graph of
// scalar-laden objects, and one large Long array.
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

void WriteStreams(benchmark::State& state, const ObjectRef& source, double objects) {
    auto control = MakeControl();
    std::size_t bytes = 0;
    for (auto _ : state) {
        replicor::ByteArray stream = control->StreamFromObject(source);
        bytes = stream.size();
        benchmark::DoNotOptimize(stream.data());
    }
    state.counters["stream_bytes"] = static_cast<double>(bytes);
    state.counters["objects"] = objects;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}

void BM_WriteChain(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    WriteStreams(state, MakeChain(depth), depth);
}
BENCHMARK(BM_WriteChain)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_WriteTree(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    WriteStreams(state, MakeTree(count), count);
}
BENCHMARK(BM_WriteTree)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WriteLongArray(benchmark::State& state) {
    auto table = MakeLongTable(state.range(0));
    WriteStreams(state, table, 1);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriteLongArray)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return streambench::RunWithChainCheck(argc, argv, "BM_WriteChain/");
}
