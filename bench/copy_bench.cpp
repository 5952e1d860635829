// Replicor::Copy of a tree of 100,000 objects with 8 scalar properties each, against a
// hand-written C++ copy of the same tree. The closing line gives the ratio of their times.
#include <benchmark/benchmark.h>

#include <cstdint>  // property types
#include <cstdio>   // the ratio
#include <deque>    // breadth-first construction
#include <map>      // captured times
#include <memory>   // the tree
#include <string>   // the String property
#include <utility>  // std::move
#include <vector>   // reporter runs

#include "replicor/class_builder.hpp"
#include "replicor/control.hpp"
#include "replicor/server.hpp"

namespace {

using namespace replicor;

// Total number of Items, root included; MakeTree stops adding children exactly when this count is
// reached.
constexpr int ObjectCount = 100'000;
// Children per Item, and also the number of ChildN properties registered. With 100,000 objects the
// first 24,999 parents get four children each, making 99,997. The 25,000th parent gets three, so
// its fourth slot stays null.
constexpr int Fanout = 4;

/// Long, Double, String (16 characters), Boolean, Date, Currency, Integer, Byte; then four
/// children.
class Item : public Object {
  public:
    std::int32_t number = 0;
    double ratio = 0;
    std::string label;
    bool flag = false;
    Date stamp{};
    Currency price{};
    std::int16_t count = 0;
    std::uint8_t code = 0;
    // Null entries mark missing children. HandCopy and the Replicor copy both have to cope with
    // them on the leaves and on the one partly filled parent.
    std::shared_ptr<Item> children[Fanout];
};

// Registers the "CopyBench" server that BM_ReplicorCopy selects by name through ObjectServerName,
// so the two strings must match. It is called once, from Tree, before the tree is built.
void RegisterBenchServer() {
    Servers().Add("CopyBench").AddClass<Item>("Item", [](ClassBuilder<Item>& c) {
        c.Property("Number", &Item::number)
            .Property("Ratio", &Item::ratio)
            .Property("Label", &Item::label)
            .Property("Flag", &Item::flag)
            .Property("Stamp", &Item::stamp)
            .Property("Price", &Item::price)
            .Property("Count", &Item::count)
            .Property("Code", &Item::code);
        // A member pointer cannot name one element of an array, so each child slot becomes its own
        // property. Each slot is read and written through lambdas that capture its index k.
        const char* const names[Fanout] = {"Child1", "Child2", "Child3", "Child4"};
        for (int k = 0; k < Fanout; ++k) {
            c.Property(
                names[k], [k](Item& i) { return i.children[k]; },
                [k](Item& i, std::shared_ptr<Item> v) { i.children[k] = std::move(v); });
        }
    });
}

// Builds the tree breadth-first. A queue holds parents waiting for children, and each parent takes
// up to Fanout new Items before it is popped. The root keeps default field values, and every
// child's fields are derived from its creation index made.
std::shared_ptr<Item> MakeTree() {
    auto root = std::make_shared<Item>();
    // The queue holds raw pointers. This is enough because each Item is already owned by its
    // parent's shared_ptr (or by root) before its pointer is pushed.
    std::deque<Item*> open{root.get()};
    for (int made = 1; made < ObjectCount; open.pop_front()) {
        Item& parent = *open.front();
        for (int k = 0; k < Fanout && made < ObjectCount; ++k, ++made) {
            auto child = std::make_shared<Item>();
            child->number = made;
            child->ratio = made * 0.5;
            // Adding 1,000,000,000 keeps the number at ten digits for every index used here, so
            // made = 5 gives "label-1000000005".
            child->label = "label-" + std::to_string(1'000'000'000 + made);  // 16 characters
            child->flag = made % 2 == 0;
            child->stamp = Date{36526.0 + made};
            child->price = Currency::FromScaled(made * 12345LL);
            // The remainder keeps the value below 30,000, inside the int16_t range.
            child->count = static_cast<std::int16_t>(made % 30000);
            child->code = static_cast<std::uint8_t>(made);
            open.push_back(child.get());
            parent.children[k] = std::move(child);
        }
    }
    return root;
}

// Deep-copies the tree recursively, so the recursion goes as deep as the tree is tall. Null child
// slots are left null in the copy.
std::shared_ptr<Item> HandCopy(const Item& source) {
    auto copy = std::make_shared<Item>();
    copy->number = source.number;
    copy->ratio = source.ratio;
    copy->label = source.label;
    copy->flag = source.flag;
    copy->stamp = source.stamp;
    copy->price = source.price;
    copy->count = source.count;
    copy->code = source.code;
    for (int k = 0; k < Fanout; ++k)
        if (source.children[k]) copy->children[k] = HandCopy(*source.children[k]);
    return copy;
}

// The tree and the server registration live in a function-local static. They are built on the
// first call, which happens inside the first benchmark to run, and are then shared by every run.
const std::shared_ptr<Item>& Tree() {
    static const std::shared_ptr<Item> tree = [] {
        RegisterBenchServer();
        return MakeTree();
    }();
    return tree;
}

void BM_HandWrittenCopy(benchmark::State& state) {
    const auto& tree = Tree();
    for (auto _ : state) {
        auto copy = HandCopy(*tree);
        benchmark::DoNotOptimize(copy.get());
        // Destroying the 100,000-object copy happens with the timer paused, so only the copy
        // itself is timed.
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ObjectCount);
}
// Five repetitions with aggregates only, so the reporter receives a median run, and RatioReporter
// needs that median.
BENCHMARK(BM_HandWrittenCopy)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// handlers: 0 with RecursionCheck off, -1 with it on but nobody listening, n > 0 listeners.
void BM_ReplicorCopy(benchmark::State& state) {
    const auto& tree = Tree();
    Replicor control;
    control.InitProperties();
    control.ObjectServerName("CopyBench");
    const auto handlers = state.range(0);
    // Turned on for -1 and for every positive count; only 0 leaves it off.
    control.RaiseRecursionCheckEvent(handlers != 0);
    long events = 0;
    // Adds no handler for -1 or 0, and n counting handlers for n > 0.
    for (std::int64_t h = 0; h < handlers; ++h) {
        control.OnRecursionCheck([&events](ObjectRef&, ObjectRef&, ObjectRef&, std::string, bool&,
                                           std::int16_t) { ++events; });
    }
    const ObjectRef source = tree;
    for (auto _ : state) {
        ObjectRef copy = control.Copy(source);
        benchmark::DoNotOptimize(copy.get());
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    // Keeps the handlers' counter observable so their increments are not optimised away.
    benchmark::DoNotOptimize(events);
    state.SetItemsProcessed(state.iterations() * ObjectCount);
}
BENCHMARK(BM_ReplicorCopy)
    ->Arg(0)
    ->Arg(-1)
    ->Arg(1)
    ->ArgName("handlers")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

/// The console report, then the ratio of each Replicor run to the hand-written copy: medians of
/// CPU time, which a busy machine disturbs less than wall time.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Records the median CPU time of each aggregate set under its function name plus its
    // arguments, for example "BM_ReplicorCopy/handlers:1", then passes the runs on to the normal
    // console output.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            m_times[name] = run.GetAdjustedCPUTime();
        }
    }
    // Prints one ratio per Replicor run after the console report. Nothing is printed when the
    // hand-written run is absent, for example when filtered out, or when it has no positive time.
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto hand = m_times.find("BM_HandWrittenCopy");
        if (hand == m_times.end() || hand->second <= 0) return;
        for (const auto& [name, time] : m_times) {
            if (name == hand->first) continue;
            std::printf("%s / BM_HandWrittenCopy = %.1f\n", name.c_str(), time / hand->second);
        }
    }

  private:
    // A std::map, so the ratios come out in name order.
    std::map<std::string, double> m_times;
};

}  // namespace

// An explicit main instead of BENCHMARK_MAIN, so that RatioReporter can be installed.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Unknown command-line flags end the program with status 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
