#pragma once
// The object graphs that the Stream benchmarks write and read: chains of links, a wide tree of
// records with eight scalar properties each, and a holder of one Long array.

#include <benchmark/benchmark.h>

#include <cstdint>  // property types
#include <cstdio>   // the linearity verdict
#include <map>      // chain timings by depth
#include <memory>   // objects
#include <string>   // String properties
#include <utility>  // std::move
#include <vector>   // the tree

#include "replicor/class_builder.hpp"
#include "replicor/control.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/server.hpp"

namespace streambench {

using replicor::ObjectRef;

inline constexpr const char* BenchServer = "StreamBench";

// One link of a chain.
class Link : public replicor::Object {
  public:
    ~Link() override {
        // Unlinks iteratively: releasing a long chain recursively takes a frame per link.
        ObjectRef rest = std::move(next);
        while (rest && rest.use_count() == 1) {
            ObjectRef after = std::move(static_cast<Link&>(*rest).next);
            rest = std::move(after);
        }
    }
    std::int32_t value = 0;
    ObjectRef next;
};

// A tree node with eight scalar properties and up to four children.
class Record : public replicor::Object {
  public:
    std::int32_t id = 0;
    double amount = 0;
    std::string label;
    bool active = false;
    replicor::Date created{};
    replicor::Currency price{};
    std::int16_t count = 0;
    std::uint8_t flags = 0;
    ObjectRef child1, child2, child3, child4;
};

// A holder of one array.
class Table : public replicor::Object {
  public:
    replicor::SafeArray longs{replicor::vt::Long};
};

inline void Register() {
    static const bool registered = [] {
        auto& server = replicor::Servers().Add(BenchServer);
        server.AddClass<Link>("Link", [](replicor::ClassBuilder<Link>& c) {
            c.Property("Value", &Link::value).Property("Next", &Link::next);
        });
        server.AddClass<Record>("Record", [](replicor::ClassBuilder<Record>& c) {
            c.Property("Id", &Record::id)
                .Property("Amount", &Record::amount)
                .Property("Label", &Record::label)
                .Property("Active", &Record::active)
                .Property("Created", &Record::created)
                .Property("Price", &Record::price)
                .Property("Count", &Record::count)
                .Property("Flags", &Record::flags)
                .Property("Child1", &Record::child1)
                .Property("Child2", &Record::child2)
                .Property("Child3", &Record::child3)
                .Property("Child4", &Record::child4);
        });
        server.AddClass<Table>("Table", [](replicor::ClassBuilder<Table>& c) {
            c.Property("Longs", &Table::longs, replicor::vt::Long);
        });
        return true;
    }();
    (void)registered;
}

inline std::shared_ptr<Link> MakeChain(int length) {
    std::shared_ptr<Link> head;
    for (int i = length; i >= 1; --i) {
        auto link = std::make_shared<Link>();
        link->value = i;
        link->next = std::move(head);
        head = std::move(link);
    }
    return head;
}

// `count` records in breadth-first order, each with up to four children.
inline std::shared_ptr<Record> MakeTree(int count) {
    std::vector<std::shared_ptr<Record>> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto r = std::make_shared<Record>();
        r->id = i;
        r->amount = i * 1.25;
        r->label = "label-" + std::to_string(1000000000 + i);  // 16 characters
        r->active = (i % 2) == 0;
        r->created = replicor::Date{45000.0 + i / 1440.0};
        r->price = replicor::Currency::FromScaled(i * 12345LL);
        r->count = static_cast<std::int16_t>(i % 30000);
        r->flags = static_cast<std::uint8_t>(i);
        records.push_back(std::move(r));
    }
    for (int i = 1; i < count; ++i) {
        Record& parent = *records[static_cast<std::size_t>((i - 1) / 4)];
        ObjectRef* slots[] = {&parent.child1, &parent.child2, &parent.child3, &parent.child4};
        *slots[(i - 1) % 4] = records[static_cast<std::size_t>(i)];
    }
    return records.front();
}

inline std::unique_ptr<replicor::Replicor> MakeControl() {
    Register();
    auto control = std::make_unique<replicor::Replicor>();
    control->ObjectServerName(BenchServer);
    control->RecursionAllowed(true);
    control->RaiseRecursionCheckEvent(true);
    control->ProblemsNotification(replicor::OnSubobjectProblem);
    return control;
}

/// A holder of one Long array of `count` elements.
inline std::shared_ptr<Table> MakeLongTable(std::int64_t count) {
    auto table = std::make_shared<Table>();
    std::vector<std::int32_t> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::int32_t>(i * 2654435761u);
    table->longs = replicor::SafeArray::FromVector(std::move(values));
    return table;
}

// Keeps the chain timings while the console shows every run: CPU time, which other programs on
// the machine disturb less than wall time, and the median when runs are repeated.
class ChainTimings : public benchmark::ConsoleReporter {
  public:
    explicit ChainTimings(std::string prefix) : m_prefix(std::move(prefix)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            if (name.rfind(m_prefix, 0) != 0) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                perDepth[std::stoi(name.substr(m_prefix.size()))] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<int, double> perDepth;

  private:
    std::string m_prefix;
};

/// Runs the benchmarks, then compares the 20,000-deep chain (benchmarks named `chainPrefix` and
/// the depth) with the 10,000-deep one: exit code 1 when the deeper takes over 2.5 times as long.
inline int RunWithChainCheck(int argc, char** argv, const std::string& chainPrefix) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ChainTimings reporter(chainPrefix);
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

}  // namespace streambench
