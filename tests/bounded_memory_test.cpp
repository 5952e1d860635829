// Reading a Stream takes memory in proportion to its bytes, at every depth, in address space as
// well as resident memory. Each case reads a hostile Stream in a forked child under an
// address-space limit of a fixed allowance plus a small multiple of the Stream's size: the read
// comes back whole or with error 7, never with part of the graph, and the child reports its peaks.
// (Sanitizer builds map terabytes of shadow memory, so an address-space limit means nothing there.)

#include <gtest/gtest.h>
#include <sys/resource.h>  // RLIMIT_AS
#include <sys/wait.h>      // waitpid
#include <unistd.h>        // fork, pipe

#include <cstdint>     // sizes
#include <cstdio>      // /proc reads, the table
#include <cstring>     // field names, the summary buffer
#include <functional>  // case factories
#include <memory>      // objects
#include <ostream>     // case names in test output
#include <string>      // summaries
#include <vector>      // documents

#include "bag/bag_writer.hpp"
#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"
#include "stream/array_reader.hpp"
#include "support/forked_child.hpp"
#include "support/test_server.hpp"
#include "walk/deep_stack.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BOUNDED_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BOUNDED_SANITIZER 1
#endif
#endif
#ifdef BOUNDED_SANITIZER
constexpr bool UnderSanitizer = true;
#else
constexpr bool UnderSanitizer = false;
#endif

namespace {

using replicor::ByteArray;
using replicor::ObjectRef;
using replicor::SafeArray;
using replicor::Variant;
using replicor::bag::BagWriter;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t MiB = 1 << 20;

// What a read may take beyond the private stack it already has: twice the array allocation
// allowance, a fixed margin for the allocator and libraries, and this many times the Stream's
// bytes (an entry of two bytes costs a 16-byte slot in its bag's table, doubled at most while
// the table grows, and 16 more in the key index of a bag read out of order).
constexpr std::int64_t BytesPerStreamByte = 64;
constexpr std::int64_t Margin = 64 * MiB;

std::int64_t Allowance(std::size_t streamSize) {
    return 2 * static_cast<std::int64_t>(replicor::stream::ReadAllocationAllowance) + Margin +
           BytesPerStreamByte * static_cast<std::int64_t>(streamSize);
}

// --- Hostile shapes, written in place as an independent writer would.

// Entries of two bytes: an empty key and a one-byte value.
void WriteFiller(BagWriter& w, int count) {
    for (int i = 0; i < count; ++i)
        w.WriteLong("", 0);
}

// `depth` nested Nodes, each opening with `filler` filler entries before its own.
Bytes FilledNodeChain(int depth, int filler) {
    Bytes out;
    std::vector<BagWriter> open;
    open.emplace_back(out);
    for (int level = 1;; ++level) {
        BagWriter& w = open.back();
        WriteFiller(w, filler);
        w.WriteLong("@SF#", 17);
        w.WriteString("@OT#", "Node");
        w.WriteLong("Value", level);
        if (level == depth) break;
        open.push_back(w.BeginNested("Next"));
    }
    while (!open.empty()) {
        open.back().Finish();
        open.pop_back();
    }
    return out;
}

constexpr std::int32_t VariantArrayDescriptor = 1 + 32 + 65536 + 12 * 16777216;

// A VariantHolder whose Value nests one-element Variant arrays `depth` deep, each element bag
// opening with `filler` filler entries.
Bytes FilledArrayTower(int depth, int filler) {
    Bytes out;
    std::vector<BagWriter> open;
    open.emplace_back(out);
    open.back().WriteLong("@SF#", 17);
    open.back().WriteString("@OT#", "VariantHolder");
    open.push_back(open.back().BeginNested("Value"));
    for (int level = 1;; ++level) {
        BagWriter& stream = open.back();
        stream.WriteLong("@SF#", VariantArrayDescriptor);
        stream.WriteLong("D1", 0);
        stream.WriteLong("G1", 0);
        open.push_back(stream.BeginNested("@AE#"));
        WriteFiller(open.back(), filler);
        if (level == depth) {
            open.back().WriteLong("0", level);
            break;
        }
        open.push_back(open.back().BeginNested("0"));
    }
    while (!open.empty()) {
        open.back().Finish();
        open.pop_back();
    }
    return out;
}

// One Node whose bag holds `count` filler entries after its own (read out of order).
Bytes WideNode(int count) {
    Bytes out;
    BagWriter w(out);
    w.WriteLong("Value", 7);
    WriteFiller(w, count);
    w.WriteLong("@SF#", 17);
    w.WriteString("@OT#", "Node");
    w.Finish();
    return out;
}

// An Arrays object whose Longs declares `count` elements and whose element bag holds none.
Bytes DeclaredLongs(std::int32_t lower, std::int32_t upper) {
    Bytes elements;
    {
        BagWriter e(elements);
        e.Finish();
    }
    Bytes out;
    BagWriter w(out);
    w.WriteLong("@SF#", 17);
    w.WriteString("@OT#", "Arrays");
    BagWriter longs = w.BeginNested("Longs");
    longs.WriteLong("@SF#", 1 + 32 + 65536 + 3 * 16777216);
    longs.WriteLong("D1", lower);
    longs.WriteLong("G1", upper);
    longs.WriteBytes("@AE#", elements);
    longs.Finish();
    w.Finish();
    return out;
}

// --- What a read gave.

std::string ChainSummary(const ObjectRef& root) {
    int length = 0;
    std::int32_t last = 0;
    for (ObjectRef at = root; at;) {
        auto node = std::dynamic_pointer_cast<testserver::Node>(at);
        if (!node) return "not a Node chain";
        ++length;
        last = node->value;
        at = node->next;
    }
    return "chain of " + std::to_string(length) + " ending at " + std::to_string(last);
}

std::string TowerSummary(const ObjectRef& root) {
    auto holder = std::dynamic_pointer_cast<testserver::VariantHolder>(root);
    if (!holder) return "not a VariantHolder";
    int levels = 0;
    const Variant* at = &holder->value;
    while (at->IsArray() && at->Array().size() == 1 &&
           at->Array().ElementType() == replicor::vt::Variant) {
        ++levels;
        at = &at->Array().Elements<Variant>()[0];
    }
    const auto* innermost = at->GetIf<std::int32_t>();
    return std::to_string(levels) + " arrays holding " +
           (innermost ? std::to_string(*innermost) : std::string("no Long"));
}

std::string ArraysSummary(const ObjectRef& root) {
    auto arrays = std::dynamic_pointer_cast<testserver::Arrays>(root);
    if (!arrays) return "not Arrays";
    if (!arrays->longs.IsAllocated()) return "longs unallocated";
    return "longs of " + std::to_string(arrays->longs.size());
}

std::string NodeSummary(const ObjectRef& root) {
    auto node = std::dynamic_pointer_cast<testserver::Node>(root);
    return node ? "Node " + std::to_string(node->value) : "not a Node";
}

// --- The forked child.

struct Outcome {
    std::int32_t error = -1;         // 0 when a result came back
    std::int64_t peakAddress = -1;   // address space above the start of the read
    std::int64_t peakResident = -1;  // resident memory above the start of the read
    char summary[256] = {};
};

std::int64_t StatusBytes(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    std::int64_t value = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) value = std::atoll(line + n) * 1024;
    std::fclose(f);
    return value;
}

void SetUpReader(replicor::Replicor& control) {
    control.ObjectServerName(testserver::ServerName);
    control.RecursionAllowed(true);
    control.ProblemsNotification(replicor::OnSubobjectProblem);
}

// Reads `stream` in a child limited to the address space it has plus `allowance`.
Outcome ReadInChild(const ByteArray& stream, std::int64_t allowance,
                    const std::function<std::string(const ObjectRef&)>& summarise) {
    return testsupport::RunInForkedChild<Outcome>([&] {
        Outcome o;
        replicor::Replicor control;
        SetUpReader(control);
        // A first small read maps the private stack, so that what follows measures the read.
        control.ObjectFromStream(ByteArray(FilledNodeChain(1, 0)));
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);  // restarts the resident peak (VmHWM) from the present size
            std::fclose(f);
        }
        const std::int64_t startAddress = StatusBytes("VmSize:");
        const std::int64_t startResident = StatusBytes("VmRSS:");
        const rlim_t limit = static_cast<rlim_t>(startAddress + allowance);
        const rlimit as{limit, limit};
        std::string summary;
        if (setrlimit(RLIMIT_AS, &as) != 0) {
            summary = "setrlimit failed";
        } else {
            try {
                const ObjectRef root = control.ObjectFromStream(stream);
                summary = summarise(root);
                o.error = 0;
            } catch (const replicor::Error& e) {
                o.error = e.Number();
            } catch (...) {
                o.error = -2;
            }
        }
        o.peakAddress = StatusBytes("VmPeak:") - startAddress;
        o.peakResident = StatusBytes("VmHWM:") - startResident;
        std::strncpy(o.summary, summary.c_str(), sizeof o.summary - 1);
        return o;
    });
}

struct Shape {
    const char* name;
    std::function<Bytes()> make;
    std::function<std::string(const ObjectRef&)> summarise;
    std::string whole;  // the summary of the whole graph
};

void PrintTo(const Shape& shape, std::ostream* os) {
    *os << shape.name;
}

class BoundedMemory : public ::testing::TestWithParam<Shape> {
  protected:
    static void SetUpTestSuite() { testserver::RegisterTestServers(); }
};

TEST_P(BoundedMemory, ReadsWholeOrRunsOutOfMemoryWithinAFixedAllowancePlusTheBytes) {
    if (UnderSanitizer) GTEST_SKIP() << "address-space limits do not apply under a sanitizer";
    const Shape& shape = GetParam();
    const ByteArray stream(shape.make());
    const std::int64_t allowance = Allowance(stream.size());
    const Outcome o = ReadInChild(stream, allowance, shape.summarise);
    // Error 7 is an honest answer to a limit; anything else must be the whole graph.
    if (o.error != 7) {
        EXPECT_EQ(o.error, 0) << o.summary;
        EXPECT_EQ(std::string(o.summary), shape.whole);
    }
    EXPECT_GE(o.peakAddress, 0);
    EXPECT_LE(o.peakAddress, allowance);
    std::printf("%-28s %10zu bytes  peak address space +%6lld MiB  resident +%6lld MiB  error %d\n",
                shape.name, stream.size(), static_cast<long long>(o.peakAddress / MiB),
                static_cast<long long>(o.peakResident / MiB), o.error);
    RecordProperty("StreamBytes", std::to_string(stream.size()));
    RecordProperty("PeakAddressKiB", std::to_string(o.peakAddress / 1024));
    RecordProperty("PeakResidentKiB", std::to_string(o.peakResident / 1024));
}

const int Deepest = replicor::MaxWalkDepth;

const Shape Shapes[] = {
    {"DeepFilledObjects", [] { return FilledNodeChain(Deepest, 63); }, ChainSummary,
     "chain of 25000 ending at 25000"},
    {"DeepPlainObjects", [] { return FilledNodeChain(Deepest, 0); }, ChainSummary,
     "chain of 25000 ending at 25000"},
    {"DeepFilledArrays", [] { return FilledArrayTower(20000, 63); }, TowerSummary,
     "20000 arrays holding 20000"},
    {"WideBag", [] { return WideNode(2'000'000); }, NodeSummary, "Node 7"},
    {"HugeDeclaredLength", [] { return DeclaredLongs(0, INT32_MAX); }, ArraysSummary,
     "longs unallocated"},
    {"DeclaredLengthWithinAllowance", [] { return DeclaredLongs(1, 16 * 1024 * 1024); },
     ArraysSummary, "longs of 16777216"},
};

INSTANTIATE_TEST_SUITE_P(Hostile, BoundedMemory, ::testing::ValuesIn(Shapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
