// Replicor against Boost.Serialization, cereal and msgpack-cxx on the same three workloads, and
// against a hand-written copy. Prints Google Benchmark's results, then Replicor's ratio to each
// peer: a ratio below 1 means Replicor is faster.
//
//   peers_bench [--benchmark_filter=W/...]   (every Google Benchmark flag works)

#include <pthread.h>  // a large stack for the peers' recursion on deep chains

#include <cstdio>  // the ratio table
#include <functional>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "memory_meter.hpp"
#include "replicor_side.hpp"
#include "workloads.hpp"

namespace peers {

// Recursive deep copy, as deep as the tree, and the baseline for every W copy ratio.
std::shared_ptr<WNode> HandCopy(const WNode& n) {
    auto c = std::make_shared<WNode>();
    c->l = n.l;
    c->d = n.d;
    c->s = n.s;
    c->b = n.b;
    c->date = n.date;
    c->cur = n.cur;
    c->i = n.i;
    c->by = n.by;
    for (int k = 0; k < 4; ++k)
        if (n.c[k]) c->c[k] = HandCopy(*n.c[k]);
    return c;
}

// Recurses once per link, so the chain's length sets the stack depth.
std::shared_ptr<DNode> HandCopy(const DNode& n) {
    auto c = std::make_shared<DNode>();
    c->value = n.value;
    if (n.next) c->next = HandCopy(*n.next);
    return c;
}

// The ABlob copy constructor copies both of its vectors.
std::shared_ptr<ABlob> HandCopy(const ABlob& b) {
    return std::make_shared<ABlob>(b);
}

namespace {

// One benchmark's result: milliseconds per iteration, its out_bytes counter, and its peak_MiB
// counter.
struct Measure {
    double ms = 0;
    double bytes = 0;
    double peak = 0;
};
// Keyed by full benchmark name, such as "W/write/boost". TableReporter fills it and PrintRatios
// reads it.
std::map<std::string, Measure> g_results;

/// Runs `op` in the benchmark loop; the first iteration also measures the peak heap use.
template <class Op>
void Loop(benchmark::State& state, Op op, double items = 0) {
    // Only the first iteration is metered, so peak_MiB and out_bytes describe one call of op.
    bool first = true;
    for (auto _ : state) {
        if (first) ResetPeak();
        auto bytes = op();
        if (first) {
            // Bytes to MiB: 3,145,728 bytes gives 3.0.
            state.counters["peak_MiB"] = static_cast<double>(PeakSinceReset()) / (1 << 20);
            // op returns the size of its output. The copy and compare ops return 0.
            state.counters["out_bytes"] = static_cast<double>(bytes);
            first = false;
        }
    }
    // Without items, no items-per-second rate is reported.
    if (items > 0) state.SetItemsProcessed(static_cast<std::int64_t>(items * state.iterations()));
}

// The pieces each workload needs: its name, used as the benchmark prefix; the plain graph for
// peers and the hand copy; the Replicor object graph; and the item count for rates.
template <class T>
struct Workload {
    const char* name;
    std::shared_ptr<T> data;
    replicor::ObjectRef objects;
    double items;
    replicor::ObjectRef twin = nullptr;  // an equal graph, for compare (W only)
};

// Replicor's write, read and copy of `objects`, named "<prefix>/<op>/<library>"; with `twin`, an
// equal graph of other objects, also its compare with it.
void RegisterReplicor(const std::string& prefix, const replicor::ObjectRef& objects, double items,
                      bool tracked, const std::string& library,
                      const replicor::ObjectRef& twin = nullptr) {
    // The outer lambdas capture by value, because they run after RegisterReplicor returns. The
    // inner [&] lambdas refer to those captured copies, which stay alive for the whole Loop.
    benchmark::RegisterBenchmark((prefix + "/write/" + library).c_str(), [=](benchmark::State& s) {
        Loop(
            s, [&] { return ReplicorWrite(objects, tracked).size(); }, items);
    });
    // The stream is written once, at registration, so the read benchmark times reading alone. It
    // is held in a shared_ptr so every copy of the lambda shares it.
    auto stream = std::make_shared<replicor::ByteArray>(ReplicorWrite(objects, tracked));
    benchmark::RegisterBenchmark((prefix + "/read/" + library).c_str(), [=](benchmark::State& s) {
        Loop(
            s,
            [&] {
                // The result is kept until the end of the lambda, so destroying the read graph is
                // part of the timed iteration.
                auto back = ReplicorRead(*stream, tracked);
                return stream->size();
            },
            items);
    });
    benchmark::RegisterBenchmark((prefix + "/copy/" + library).c_str(), [=](benchmark::State& s) {
        Loop(
            s,
            [&] {
                auto copy = ReplicorCopy(objects, tracked);
                return std::size_t{0};
            },
            items);
    });
    // Only workloads given a twin get a compare benchmark.
    if (!twin) return;
    benchmark::RegisterBenchmark((prefix + "/compare/" + library).c_str(),
                                 [=](benchmark::State& s) {
                                     Loop(
                                         s,
                                         [&] {
                                             // Any result other than 0 is reported as an error on
                                             // this run.
                                             if (ReplicorCompare(objects, twin, tracked) != 0)
                                                 s.SkipWithError("the two graphs differ");
                                             return std::size_t{0};
                                         },
                                         items);
                                 });
}

template <class T>
void RegisterWorkload(const Workload<T>& w,
                      const std::vector<std::pair<const char*, Codec<T>>>& codecs) {
    // Local copies, so the lambdas below capture them by value.
    const std::string prefix = w.name;
    auto data = w.data;
    const double items = w.items;

    // The untracked Replicor run is registered under "replicor", the name PrintRatios treats as
    // Replicor's own row.
    RegisterReplicor(prefix, w.objects, items, false, "replicor", w.twin);
    for (const auto& [library, codec] : codecs) {
        auto c = codec;
        benchmark::RegisterBenchmark((prefix + "/write/" + library).c_str(),
                                     [=](benchmark::State& s) {
                                         Loop(
                                             s, [&] { return c.write(data).size(); }, items);
                                     });
        // Each peer's archive is encoded once, so its read benchmark times decoding alone.
        auto archive = std::make_shared<std::vector<std::uint8_t>>(c.write(data));
        benchmark::RegisterBenchmark((prefix + "/read/" + library).c_str(),
                                     [=](benchmark::State& s) {
                                         Loop(
                                             s,
                                             [&] {
                                                 auto back = c.read(*archive);
                                                 return archive->size();
                                             },
                                             items);
                                     });
        benchmark::RegisterBenchmark((prefix + "/copy/" + library).c_str(),
                                     [=](benchmark::State& s) {
                                         Loop(
                                             s,
                                             [&] {
                                                 // For the peers, a copy is a full round trip: write,
                                                 // then read back.
                                                 auto back = c.read(c.write(data));
                                                 return std::size_t{0};
                                             },
                                             items);
                                     });
    }
    // The hand copy is registered as "<prefix>/copy/hand", one of the columns of the ratio table.
    benchmark::RegisterBenchmark((prefix + "/copy/hand").c_str(), [=](benchmark::State& s) {
        Loop(
            s,
            [&] {
                auto copy = HandCopy(*data);
                return std::size_t{0};
            },
            items);
    });
}

// Records every per-iteration run into g_results, skipping aggregates, before handing the runs to
// the normal console output.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            Measure m;
            // Converts from the run's own unit to milliseconds. A time of 2,500,000 in nanoseconds
            // gives 2,500,000 × 1e3 / 1e9 = 2.5 ms.
            m.ms = run.GetAdjustedRealTime() *
                   benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                   benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (auto it = run.counters.find("out_bytes"); it != run.counters.end())
                m.bytes = it->second;
            if (auto it = run.counters.find("peak_MiB"); it != run.counters.end())
                m.peak = it->second;
            g_results[run.benchmark_name()] = m;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Prints three tables from g_results. Replicor's time is divided by each peer's time for every
// workload and operation. A peer that is missing or has no positive time shows "-". For example,
// 12 ms against boost's 48 ms prints 0.25.
void PrintRatios() {
    const char* peersList[] = {"boost", "cereal", "msgpack", "hand"};
    std::printf("\nReplicor's time as a ratio of each peer's (below 1: Replicor is faster)\n");
    std::printf("%-10s %12s %10s %10s %10s %10s %12s %10s\n", "case", "replicor ms", "boost",
                "cereal", "msgpack", "hand", "out bytes", "peak MiB");
    for (const char* w : {"W", "D", "A"}) {
        for (const char* op : {"write", "read", "copy"}) {
            std::string key = std::string(w) + "/" + op + "/";
            auto self = g_results.find(key + "replicor");
            // A row whose Replicor run was filtered out is skipped entirely.
            if (self == g_results.end()) continue;
            std::printf("%-10s %12.2f", (std::string(w) + " " + op).c_str(), self->second.ms);
            for (const char* p : peersList) {
                auto peer = g_results.find(key + p);
                if (peer == g_results.end() || peer->second.ms <= 0)
                    std::printf(" %10s", "-");
                else
                    std::printf(" %10.2f", self->second.ms / peer->second.ms);
            }
            // The output size and peak memory shown are Replicor's own.
            std::printf(" %12.0f %10.1f\n", self->second.bytes, self->second.peak);
        }
    }
    // TrackObjects on W, and a collection of W's nodes against W itself, object for object.
    std::printf("\n%-10s %14s %14s %10s %16s %10s\n", "op", "W tracked ms", "W ms", "ratio",
                "V ms/100k objs", "V / W");
    // Compares tracked with untracked runs on W, and V with W. A row appears only when W's
    // untracked run exists and has a positive time.
    for (const char* op : {"write", "read", "copy"}) {
        const auto w = g_results.find(std::string("W/") + op + "/replicor");
        const auto t = g_results.find(std::string("W/") + op + "/replicor-tracked");
        const auto v = g_results.find(std::string("V/") + op + "/replicor");
        if (w == g_results.end() || w->second.ms <= 0) continue;
        std::printf("%-10s", op);
        if (t != g_results.end())
            std::printf(" %14.2f %14.2f %10.2f", t->second.ms, w->second.ms,
                        t->second.ms / w->second.ms);
        else
            std::printf(" %14s %14.2f %10s", "-", w->second.ms, "-");
        if (v != g_results.end())
            std::printf(" %16.2f %10.2f", v->second.ms, v->second.ms / w->second.ms);
        std::printf("\n");
    }
    // Compare of two equal W graphs against W's copy, each without and with TrackObjects.
    std::printf("\n%-18s %14s %14s %10s\n", "case", "compare ms", "copy ms", "ratio");
    // One row per Replicor mode. A row appears only when both its compare and copy runs exist and
    // the copy time is positive.
    for (const char* library : {"replicor", "replicor-tracked"}) {
        const auto compare = g_results.find(std::string("W/compare/") + library);
        const auto copy = g_results.find(std::string("W/copy/") + library);
        if (compare == g_results.end() || copy == g_results.end() || copy->second.ms <= 0) continue;
        std::printf("%-18s %14.2f %14.2f %10.2f\n", (std::string("W ") + library).c_str(),
                    compare->second.ms, copy->second.ms, compare->second.ms / copy->second.ms);
    }
}

// Carries main's arguments to RunAll, because a thread entry function takes a single void*
// argument.
int g_argc;
char** g_argv;

// Builds the workloads, registers and runs every benchmark, then prints the tables, all on the
// large-stack thread started by main.
void* RunAll(void*) {
    RegisterBenchServer();
    auto tree = MakeTree();
    auto chain = MakeChain();
    auto blob = MakeBlob();
    // Two separate conversions of the same tree give two equal graphs of distinct objects. The
    // second one is the twin used for compare.
    const replicor::ObjectRef treeObjects = ToObjects(*tree);
    const replicor::ObjectRef treeTwin = ToObjects(*tree);
    RegisterWorkload<WNode>({"W", tree, treeObjects, static_cast<double>(TreeSize), treeTwin},
                            {{"boost", BoostW()}, {"cereal", CerealW()}, {"msgpack", MsgpackW()}});
    // A second Replicor set on the same W graph with tracking on. It registers only Replicor runs,
    // under "replicor-tracked".
    RegisterReplicor("W", treeObjects, static_cast<double>(TreeSize), true, "replicor-tracked",
                     treeTwin);
    // V: W's 100,000 nodes, unlinked, as one object's vector of shared pointers.
    RegisterReplicor("V", ToObjectList(TreeSize), static_cast<double>(TreeSize), false, "replicor");
    RegisterWorkload<DNode>({"D", chain, ToObjects(*chain), static_cast<double>(ChainLength)},
                            {{"boost", BoostD()}, {"cereal", CerealD()}, {"msgpack", MsgpackD()}});
    RegisterWorkload<ABlob>(
        {"A", blob, ToObjects(*blob), static_cast<double>(LongCount + ByteCount)},
        {{"boost", BoostA()}, {"cereal", CerealA()}, {"msgpack", MsgpackA()}});
    // Initialize runs after every registration, so flags such as --benchmark_filter apply to all
    // of them.
    benchmark::Initialize(&g_argc, g_argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The tables come last, after every run has been recorded.
    PrintRatios();
    return nullptr;
}

}  // namespace
}  // namespace peers

int main(int argc, char** argv) {
    peers::g_argc = argc;
    peers::g_argv = argv;
    // The peers recurse once per level of a graph; the 10,000-deep chain needs more than the
    // default 8 MiB, so everything runs on a thread with a 512 MiB stack.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{512} << 20);
    pthread_t thread;
    // The program returns 1 when the thread cannot be created. Otherwise main waits for RunAll to
    // finish.
    if (pthread_create(&thread, &attr, &peers::RunAll, nullptr) != 0) return 1;
    pthread_join(thread, nullptr);
    return 0;
}
