// ObjectFromStream on Streams built to hurt: nesting past the depth limit, arrays that declare far
// more elements than their bytes hold, and truncated, re-ordered, duplicated or mistyped keys.
// Each case runs in a forked child that reports the outcome and the peak of its resident memory
// above where it started, so a case that allocates what it should not fails here instead of
// taking the machine down.

#include <gtest/gtest.h>
#include <sys/wait.h>  // waitpid
#include <unistd.h>    // fork, pipe

#include <cstdint>     // descriptors, bounds
#include <cstdio>      // the child's /proc reads
#include <cstring>     // the summary buffer
#include <functional>  // case factories
#include <memory>      // objects
#include <ostream>     // case names in test output
#include <string>      // summaries
#include <utility>     // std::move
#include <vector>      // documents

#include "bag/bag_reader.hpp"
#include "bag/bag_writer.hpp"
#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/variant.hpp"
#include "stream/array_reader.hpp"
#include "support/forked_child.hpp"
#include "support/test_server.hpp"
#include "walk/deep_stack.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Set when either the GCC or the Clang check reports an AddressSanitizer build; it selects the
// looser memory bound below.
#define HOSTILE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTILE_ASAN 1
#endif
#endif

namespace {

using replicor::ByteArray;
using replicor::ObjectRef;
using replicor::SafeArray;
using replicor::Variant;
using replicor::bag::BagWriter;
namespace vt = replicor::vt;

using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<std::string, Variant>>;

// Because MiB is std::int64_t, products such as 320 * MiB are computed in 64 bits.
constexpr std::int64_t MiB = 1 << 20;

// What a read may cost: twice the allocation allowance (a Variant property's getter runs once
// more after its value is assigned, for the set entry that follows, and hands back a copy), a
// fixed margin for the allocator and the engines' stack, and this many times the Stream's size.
// Sanitizers add shadow memory and keep freed blocks in quarantine, so their builds get a looser
// bound.
#ifdef HOSTILE_ASAN
constexpr std::int64_t BytesPerStreamByte = 160;
constexpr std::int64_t Margin = 320 * MiB;
#else
constexpr std::int64_t BytesPerStreamByte = 40;
constexpr std::int64_t Margin = 16 * MiB;
#endif

// In a build without sanitizers, a 2,000-byte Stream may reach twice the allowance plus 16 MiB
// plus 80,000 bytes.
std::int64_t MemoryBound(std::size_t streamSize) {
    return 2 * static_cast<std::int64_t>(replicor::stream::ReadAllocationAllowance) + Margin +
           BytesPerStreamByte * static_cast<std::int64_t>(streamSize);
}

// --- Streams made by hand.

Variant Blob(Bytes bytes) {
    // Wraps the bytes as an array Variant, the form in which a nested Stream is stored as a
    // property value.
    return Variant(SafeArray::FromVector(std::move(bytes)));
}

// Writes the entries in the given order and finishes the bag, so the cases control key order and
// repetition.
Bytes Bag(const Entries& entries) {
    Bytes out;
    BagWriter writer(out);
    for (const auto& [key, value] : entries)
        writer.WriteProperty(key, value);
    writer.Finish();
    return out;
}

Bytes ObjectStream(const std::string& className, Entries members = {},
                   Variant descriptor = std::int32_t{17}) {
    // The descriptor defaults to 17, which is version 1 with object kind 16; some cases pass text,
    // a double or a bad value here to test its conversion.
    Entries entries{{"@SF#", std::move(descriptor)}, {"@OT#", className}};
    for (auto& m : members)
        entries.push_back(std::move(m));
    return Bag(entries);
}

Bytes ArrayStream(std::int32_t descriptor, const std::vector<std::int32_t>& bounds,
                  const Entries& elements) {
    Entries entries{{"@SF#", descriptor}};
    for (std::size_t i = 0; i < bounds.size(); ++i)
        entries.emplace_back((i % 2 == 0 ? "D" : "G") + std::to_string(i / 2 + 1), bounds[i]);
    // The elements sit in their own bag, keyed by index as text and stored as a byte array under
    // "@AE#".
    entries.emplace_back("@AE#", Blob(Bag(elements)));
    return Bag(entries);
}

constexpr std::int32_t ArrayDescriptor(int dimensions, int elementType) {
    // Packs version 1, array kind 32, the dimension count at bit 16 and the element type at bit
    // 24: ArrayDescriptor(1, 3) is 1 + 32 + 65536 + 50331648 = 50397217.
    return 1 + 32 + dimensions * 65536 + elementType * 16777216;
}

// A chain of `depth` Node streams, each nested in its parent's "Next", written in place.
Bytes NodeChain(int depth) {
    Bytes out;
    std::vector<BagWriter> open;
    // All levels write into the one buffer through a stack of writers, each begun from its parent,
    // so the chain is built without recursion whatever the depth.
    open.emplace_back(out);
    for (int level = 1;; ++level) {
        BagWriter& w = open.back();
        w.WriteLong("@SF#", 17);
        w.WriteString("@OT#", "Node");
        w.WriteLong("Value", level);
        // Breaking before BeginNested leaves the deepest node without a Next.
        if (level == depth) break;
        open.push_back(w.BeginNested("Next"));
    }
    // Finishing from the innermost writer outward closes each nested Stream before the one that
    // holds it.
    while (!open.empty()) {
        open.back().Finish();
        open.pop_back();
    }
    return out;
}

// A VariantHolder whose Value is a Variant array whose one element is a Variant array ... `depth`
// arrays deep, the innermost holding a Long.
Bytes VariantArrayTower(int depth) {
    Bytes out;
    std::vector<BagWriter> open;
    open.emplace_back(out);
    open.back().WriteLong("@SF#", 17);
    open.back().WriteString("@OT#", "VariantHolder");
    // Only the holder's Value is written; its second member is left out and later shows as Empty.
    open.push_back(open.back().BeginNested("Value"));
    for (int level = 1;; ++level) {
        BagWriter& stream = open.back();
        // Each level is a one-dimensional Variant array (element type 12) with bounds 0..0, so it
        // has one element, keyed "0" in its "@AE#" bag.
        stream.WriteLong("@SF#", ArrayDescriptor(1, 12));
        stream.WriteLong("D1", 0);
        stream.WriteLong("G1", 0);
        open.push_back(stream.BeginNested("@AE#"));
        if (level == depth) {
            open.back().WriteLong("0", level);
            break;
        }
        // The next level nests as element "0" of this level's element bag, so each level adds two
        // writers to the stack.
        open.push_back(open.back().BeginNested("0"));
    }
    while (!open.empty()) {
        open.back().Finish();
        open.pop_back();
    }
    return out;
}

// --- What a read gave, in a few words a test can compare.

std::string Describe(const Variant& v, int depth = 0);

// Small arrays show their elements (two levels deep), big Long arrays their sum.
std::string Describe(const SafeArray& a, int depth = 0) {
    // The VarTypeName text starts the description, for example Long() in the expected summaries.
    std::string s = std::string(replicor::VarTypeName(a.Type()));
    if (!a.IsAllocated()) return s + " unallocated";
    s += " of " + std::to_string(a.size());
    // Arrays of up to 16 elements at depth 0 or 1 list their elements. Larger or deeper arrays
    // show only their size, plus a sum for Long arrays. So a 20000-deep tower prints as three
    // levels, and a 16,777,216-element array stays one line.
    if (a.size() <= 16 && depth < 2) {
        s += " [";
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Variant elements by reference: a copy would count against the read.
            s += i ? ", " : "";
            s += a.ElementType() == vt::Variant ? Describe(a.Elements<Variant>()[i], depth + 1)
                                                : Describe(a.GetAt(i), depth + 1);
        }
        s += "]";
    } else if (a.ElementType() == vt::Long) {
        std::int64_t sum = 0;
        // The sum is kept in 64 bits because millions of 32-bit elements could overflow a 32-bit
        // total.
        for (std::int32_t e : a.Elements<std::int32_t>())
            sum += e;
        s += " sum " + std::to_string(sum);
    }
    return s;
}

std::string Describe(const Variant& v, int depth) {
    // Arrays are tested first, so an array Variant is never described by its element type. An
    // object prints as "object" or "Nothing" depending on whether the reference is set.
    if (v.IsArray()) return Describe(v.Array(), depth);
    if (v.IsEmpty()) return "Empty";
    if (v.IsObject()) return v.Object() ? "object" : "Nothing";
    if (const auto* l = v.GetIf<std::int32_t>()) return std::to_string(*l);
    if (const auto* s = v.GetIf<std::string>()) return '"' + *s + '"';
    return std::string(replicor::VarTypeName(v.Type()));
}

std::string Describe(const ObjectRef& object) {
    if (!object) return "Nothing";
    // The test server's classes are recognised by dynamic cast; any other class is described as
    // "other".
    if (auto n = std::dynamic_pointer_cast<testserver::Node>(object)) {
        std::string s = "Node " + std::to_string(n->value);
        int shown = 0;
        // At most three successors are shown after the first node, so a chain at the depth limit
        // reads "Node 1 > 2 > 3 > 4". A successor that is not a Node ends the text with "other".
        for (auto next = n->next; next && shown < 3; ++shown) {
            auto nn = std::dynamic_pointer_cast<testserver::Node>(next);
            if (!nn) return s + " > other";
            s += " > " + std::to_string(nn->value);
            next = nn->next;
        }
        return s;
    }
    if (auto a = std::dynamic_pointer_cast<testserver::Arrays>(object))
        return "Arrays longs " + Describe(a->longs) + ", integers " + Describe(a->integers);
    if (auto h = std::dynamic_pointer_cast<testserver::VariantHolder>(object))
        return "VariantHolder " + Describe(h->value) + ", " + Describe(h->second);
    if (auto c = std::dynamic_pointer_cast<testserver::Composite>(object))
        return "Composite " + std::to_string(c->id) + " " + c->name + ", values " +
               Describe(c->values) + ", child " + Describe(ObjectRef(c->child)) + ", tag " +
               Describe(c->tag);
    return "other";
}

// --- The forked child.

struct Outcome {
    std::int32_t error = -1;      // 0 when a result came back
    std::int64_t peakBytes = -1;  // resident memory above the start of the read
    // The fixed, zero-filled buffer keeps Outcome free of pointers, and its last byte stays zero
    // after the bounded strncpy.
    char summary[512] = {};
};

// Returns the number after the last line of /proc/self/status that starts with field, in kB as
// that file gives it. It returns -1 when the file cannot be opened or no line matches. atoll skips
// the spaces after the colon.
std::int64_t StatusKiB(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    std::int64_t value = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) value = std::atoll(line + n);
    std::fclose(f);
    return value;
}

// Runs `run` in a child process and reports what it gave and what it cost.
Outcome InChild(const std::function<std::string()>& run) {
    return testsupport::RunInForkedChild<Outcome>([&] {
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);  // restarts the peak (VmHWM) from the present size
            std::fclose(f);
        }
        Outcome o;
        // The start is read after the peak reset, so the difference counts only what run adds
        // above the present size.
        const std::int64_t start = StatusKiB("VmRSS:");
        std::string summary;
        try {
            summary = run();
            o.error = 0;
        } catch (const replicor::Error& e) {
            o.error = e.Number();
        } catch (...) {
            // -2 marks any exception that is not a replicor::Error, kept apart from 0 and the
            // error numbers.
            o.error = -2;
        }
        // Both readings are in kB; the difference is converted to bytes.
        o.peakBytes = (StatusKiB("VmHWM:") - start) * 1024;
        // At most 511 characters are copied, so a longer summary is cut.
        std::strncpy(o.summary, summary.c_str(), sizeof o.summary - 1);
        return o;
    });
}

struct HostileCase {
    const char* name;
    // make runs only inside the test body, so building the suite's case list does not build the
    // Streams.
    std::function<Bytes()> make;
    std::int32_t error;   // what ObjectFromStream raises, 0 for none
    std::string summary;  // Describe of the result when there is one
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileStream : public ::testing::TestWithParam<HostileCase> {
  protected:
    // The test servers are registered once, before any case of the suite runs.
    static void SetUpTestSuite() { testserver::RegisterTestServers(); }
};

TEST_P(HostileStream, GivesItsOutcomeWithinBoundedMemory) {
    const HostileCase& c = GetParam();
    // The Stream is built in the parent, and only the read runs in the child, so the measured peak
    // belongs to the read.
    const ByteArray stream(c.make());
    const Outcome o = InChild([&] {
        replicor::Replicor control;
        control.ObjectServerName(testserver::ServerName);
        control.RecursionAllowed(true);
        control.ProblemsNotification(replicor::OnSubobjectProblem);
        return Describe(control.ObjectFromStream(stream));
    });
    // On a mismatch the child's summary is printed; for a case that raised an error it is empty.
    EXPECT_EQ(o.error, c.error) << o.summary;
    if (c.error == 0) {
        EXPECT_EQ(std::string(o.summary), c.summary);
    }
    // A negative peak means a /proc read failed, which would otherwise slip under the upper bound.
    EXPECT_GE(o.peakBytes, 0);
    EXPECT_LE(o.peakBytes, MemoryBound(stream.size()))
        << "stream of " << stream.size() << " bytes, peak " << o.peakBytes / MiB << " MiB";
    // The peak and the Stream size go into the test report for comparison across runs.
    RecordProperty("PeakKiB", std::to_string(o.peakBytes / 1024));
    RecordProperty("StreamBytes", std::to_string(stream.size()));
}

Bytes LongsProperty(Bytes array) {
    // The array Stream becomes the "Longs" member of an Arrays object; ValueProperty below puts it
    // in a VariantHolder's Value instead.
    return ObjectStream("Arrays", {{"Longs", Blob(std::move(array))}});
}

Bytes ValueProperty(Bytes array) {
    return ObjectStream("VariantHolder", {{"Value", Blob(std::move(array))}});
}

// Used as bounds: 0..Max spans 2^31 elements, and Min..Max spans 2^32, one more than a 32-bit
// unsigned count holds.
const std::int32_t Max = INT32_MAX;
const std::int32_t Min = INT32_MIN;

std::vector<HostileCase> DepthCases() {
    // A Node chain exactly limit deep reads. One level more, in objects or in Variant arrays,
    // raises error 28. A 20000-deep tower reads.
    const int limit = replicor::MaxWalkDepth;
    return {
        {"ObjectsAtTheDepthLimit", [=] { return NodeChain(limit); }, 0, "Node 1 > 2 > 3 > 4"},
        {"ObjectsPastTheDepthLimit", [=] { return NodeChain(limit + 1); }, 28, ""},
        {"ArraysPastTheDepthLimit", [=] { return VariantArrayTower(limit + 1); }, 28, ""},
        {"ArraysWithinTheDepthLimit", [] { return VariantArrayTower(20000); }, 0,
         "VariantHolder Variant() of 1 [Variant() of 1 [Variant() of 1]], Empty"},
    };
}

std::vector<HostileCase> SizeCases() {
    // longs is the one-dimensional Long array descriptor, 50397217.
    const std::int32_t longs = ArrayDescriptor(1, 3);
    return {
        {"TwoToThe31Longs",
         [=] {
             // 2^31 Longs would take 8 GiB with no element entries behind them, so the array stays
             // unallocated, like the integers member the Stream never sets.
             return LongsProperty(ArrayStream(longs, {0, Max}, {}));
         },
         0, "Arrays longs Long() unallocated, integers Integer() unallocated"},
        {"TwoToThe32Longs",
         [=] {
             return LongsProperty(ArrayStream(longs, {Min, Max}, {}));
         },
         0, "Arrays longs Long() unallocated, integers Integer() unallocated"},
        {"BoundsProductOverflows",
         [] {
             // Five dimensions of 65,536 elements each multiply to 2^80, past any 64-bit count.
             return LongsProperty(ArrayStream(
                 ArrayDescriptor(5, 3), {0, 65535, 0, 65535, 0, 65535, 0, 65535, 0, 65535}, {}));
         },
         0, "Arrays longs Long() unallocated, integers Integer() unallocated"},
        {"BoundsProductTooLarge",
         [] {
             // 2048^3 is 2^33 elements, with only one entry behind them.
             return LongsProperty(
                 ArrayStream(ArrayDescriptor(3, 3), {0, 2047, 0, 2047, 0, 2047}, {{"0.0.0", 1}}));
         },
         0, "Arrays longs Long() unallocated, integers Integer() unallocated"},
        {"EmptyDimensionBesideHugeOnes",
         [] {
             // The first dimension, 0..-1, is empty, so the product is zero despite the huge
             // others, and an empty Long array is made.
             return LongsProperty(
                 ArrayStream(ArrayDescriptor(3, 3), {0, -1, Min, Max - 1, 0, Max}, {}));
         },
         0, "Arrays longs Long() of 0 [], integers Integer() unallocated"},
        {"ExactlyTheAllowance",
         [=] {
             // Bounds 1..16,777,216 hold 16,777,216 Longs, 64 MiB at four bytes each. The single
             // entry "1" sets the first element, so the sum is 5.
             return LongsProperty(ArrayStream(longs, {1, 16 * 1024 * 1024}, {{"1", 5}}));
         },
         0, "Arrays longs Long() of 16777216 sum 5, integers Integer() unallocated"},
        {"AllowanceIsSharedByTheRead",
         [] {
             // Eight small streams, each declaring 64 MiB of Longs: only the first gets it.
             const Bytes claim = ArrayStream(ArrayDescriptor(1, 3), {0, 16 * 1024 * 1024 - 1}, {});
             Entries elements;
             for (int i = 0; i < 8; ++i)
                 elements.emplace_back(std::to_string(i), Blob(claim));
             // The eight elements 0..7 of a Variant array each hold one such Stream. After the
             // first has drawn the allowance, the rest come back Empty.
             return ValueProperty(ArrayStream(ArrayDescriptor(1, 12), {0, 7}, elements));
         },
         0,
         "VariantHolder Variant() of 8 [Long() of 16777216 sum 0, Empty, Empty, Empty, Empty, "
         "Empty, Empty, Empty], Empty"},
        {"HugeVariantArrayBehindFewBytes",
         [] {
             // 65,536 × 65,536 Variants are declared behind a few bytes, and Value comes back
             // Empty.
             return ValueProperty(ArrayStream(ArrayDescriptor(2, 12), {0, 65535, 0, 65535}, {}));
         },
         0, "VariantHolder Empty, Empty"},
        {"HugeStringArrayBehindFewBytes",
         [] {
             // 100,000,000 Strings are declared with no entries, and Value comes back Empty as
             // well.
             return ValueProperty(ArrayStream(ArrayDescriptor(1, 8), {1, 100000000}, {}));
         },
         0, "VariantHolder Empty, Empty"},
    };
}

std::vector<HostileCase> KeyCases() {
    // child, a Node with Value 3, is copied into each lambda that nests it.
    const Bytes child = ObjectStream("Node", {{"Value", 3}});
    return {
        {"DescriptorAsText",
         [] {
             // The text "17" converts to a descriptor, as the double 17.0 below does. Text that is
             // no number, and 1e300, too big for a Long, raise 602.
             return ObjectStream("Node", {{"Value", 1}}, "17");
         },
         0, "Node 1"},
        {"DescriptorAsDouble",
         [] {
             return ObjectStream("Node", {{"Value", 1}}, 17.0);
         },
         0, "Node 1"},
        {"DescriptorNotANumber",
         [] {
             return ObjectStream("Node", {{"Value", 1}}, "x");
         },
         602, ""},
        {"DescriptorOverflowsLong", [] { return ObjectStream("Node", {}, 1e300); }, 602, ""},
        {"TypeNameAsLong",
         [] {
             // A type name that is a Long rather than text raises 601.
             return Bag({{"@SF#", 17}, {"@OT#", 5}});
         },
         601, ""},
        {"TypeNameBeforeDescriptor",
         [] {
             // Entries are found by key rather than by position, so a type name before the
             // descriptor, with a member between them, still reads.
             return Bag({{"@OT#", "Node"}, {"Value", 2}, {"@SF#", 17}});
         },
         0, "Node 2"},
        {"DuplicatedKeysFirstWins",
         [=] {
             // With each key written twice, the first entry is used: Value 1, and the Next that
             // holds Node 3, not Node 4.
             return ObjectStream("Node", {{"Value", 1},
                                          {"Value", 2},
                                          {"Next", Blob(child)},
                                          {"Next", Blob(ObjectStream("Node", {{"Value", 4}}))}});
         },
         0, "Node 1 > 3"},
        {"MembersInReverseOrder",
         [=] {
             return ObjectStream("Node", {{"Next", Blob(child)}, {"Value", 1}});
         },
         0, "Node 1 > 3"},
        {"LongPropertyAsNumericText",
         [] {
             // Numeric text with spaces around it converts to 12. Other text and a byte array give
             // 0 without raising.
             return ObjectStream("Node", {{"Value", " 12 "}});
         },
         0, "Node 12"},
        {"LongPropertyAsOtherText",
         [] {
             return ObjectStream("Node", {{"Value", "abc"}});
         },
         0, "Node 0"},
        {"LongPropertyAsBytes",
         [] {
             return ObjectStream("Node", {{"Value", Blob({1, 2})}});
         },
         0, "Node 0"},
        {"ObjectPropertyAsLong",
         [] {
             // A Long where an object is expected leaves Next unset, so only Node 1 shows.
             return ObjectStream("Node", {{"Value", 1}, {"Next", 5}});
         },
         0, "Node 1"},
        {"ArrayPropertyAsLong",
         [] {
             // A Long where an array Stream is expected leaves the array unallocated.
             return ObjectStream("Arrays", {{"Longs", 5}});
         },
         0, "Arrays longs Long() unallocated, integers Integer() unallocated"},
        {"BoundAsText",
         [] {
             // The text bound "x" counts as 0, so the bounds are 0..1 and both entries land.
             return LongsProperty(Bag({{"@SF#", ArrayDescriptor(1, 3)},
                                       {"D1", "x"},
                                       {"G1", 1},
                                       {"@AE#", Blob(Bag({{"0", 7}, {"1", 8}}))}}));
         },
         0, "Arrays longs Long() of 2 [7, 8], integers Integer() unallocated"},
        {"ElementBagAsLong",
         [] {
             // An "@AE#" that is a Long rather than a bag leaves even this two-element array
             // unallocated.
             return LongsProperty(
                 Bag({{"@SF#", ArrayDescriptor(1, 3)}, {"D1", 0}, {"G1", 1}, {"@AE#", 5}}));
         },
         0, "Arrays longs Long() unallocated, integers Integer() unallocated"},
        {"ElementKeysNotCanonical",
         [] {
             // "00", "+1", "2 " and "-0" are not the plain text of an index, so none of them is
             // placed. The four-element array is still made, all zeros.
             return LongsProperty(ArrayStream(ArrayDescriptor(1, 3), {0, 3},
                                              {{"00", 1}, {"+1", 2}, {"2 ", 3}, {"-0", 4}}));
         },
         0, "Arrays longs Long() of 4 [0, 0, 0, 0], integers Integer() unallocated"},
        {"ElementKeysNotCanonicalSparse",
         [] {
             // With the same keys in a ten-element array, only "9" is plain and fills the last
             // slot.
             return LongsProperty(
                 ArrayStream(ArrayDescriptor(1, 3), {0, 9},
                             {{"00", 1}, {"+1", 2}, {"2 ", 3}, {"-0", 4}, {"9", 5}}));
         },
         0,
         "Arrays longs Long() of 10 [0, 0, 0, 0, 0, 0, 0, 0, 0, 5], integers Integer() "
         "unallocated"},
        {"ElementKeysOutOfOrderAndSparse",
         [] {
             // Bounds -2..1000000 give 1,000,003 Longs. "999999", "-2" and the first "5" land, and
             // the second "5" is ignored, so the sum is 1 + 2 + 3 = 6.
             return LongsProperty(ArrayStream(ArrayDescriptor(1, 3), {-2, 1000000},
                                              {{"999999", 1}, {"-2", 2}, {"5", 3}, {"5", 4}}));
         },
         0, "Arrays longs Long() of 1000003 sum 6, integers Integer() unallocated"},
    };
}

// The case name becomes the test suffix, so names must be unique within each instantiation.
std::string CaseName(const ::testing::TestParamInfo<HostileCase>& info) {
    return info.param.name;
}

// The three instantiations share one fixture; the prefixes Depth, Size and Keys keep their test
// names apart.
INSTANTIATE_TEST_SUITE_P(Depth, HostileStream, ::testing::ValuesIn(DepthCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Size, HostileStream, ::testing::ValuesIn(SizeCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Keys, HostileStream, ::testing::ValuesIn(KeyCases()), CaseName);

// Every truncation of a small real Stream is refused with 602, at the top and as a nested
// entry alike, never a crash.
TEST(HostileStreamTruncation, EveryPrefixIsRefused) {
    // This test is outside the HostileStream fixture, so it registers the servers itself.
    testserver::RegisterTestServers();
    replicor::Replicor writer;
    writer.ObjectServerName(testserver::ServerName);
    writer.RecursionAllowed(true);
    // The root carries a Long array with lower bound -1, a two-node child chain and a String array
    // tag. So the prefixes cut through nested Streams and arrays of several kinds.
    auto root = std::make_shared<testserver::Composite>();
    root->id = 1;
    root->values = SafeArray::FromVector(std::vector<std::int32_t>{1, 2, 3}, -1);
    root->child = testserver::MakeChain(2);
    root->tag = Variant(SafeArray::FromVector(std::vector<std::string>{"a", "b"}));
    const ByteArray full = writer.StreamFromObject(root);
    // Makes sure the loop below has more than 50 cut points to try.
    ASSERT_GT(full.size(), 50u);

    const Outcome o = InChild([&] {
        replicor::Replicor control;
        control.ObjectServerName(testserver::ServerName);
        control.RecursionAllowed(true);
        control.ProblemsNotification(replicor::OnSubobjectProblem);
        std::string wrong;
        // n runs from 0 to size - 1, so the empty prefix is tried and the full Stream is not.
        for (std::size_t n = 0; n < full.size(); ++n) {
            const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            try {
                // A read that succeeds, or raises any number but 602, appends its cut point to
                // wrong; an empty result means every prefix gave 602.
                control.ObjectFromStream(ByteArray(prefix));
                wrong += " top" + std::to_string(n);
            } catch (const replicor::Error& e) {
                if (e.Number() != 602) wrong += " top" + std::to_string(n);
            }
            try {
                // The same prefix, set as the byte-array Child of a well-formed Composite Stream,
                // must also raise 602.
                control.ObjectFromStream(
                    ByteArray(ObjectStream("Composite", {{"Child", Blob(prefix)}})));
                wrong += " nested" + std::to_string(n);
            } catch (const replicor::Error& e) {
                if (e.Number() != 602) wrong += " nested" + std::to_string(n);
            }
        }
        return wrong;
    });
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(std::string(o.summary), "");
    // One child runs every read, so this single peak bounds all of them together.
    EXPECT_LE(o.peakBytes, MemoryBound(full.size()));
}

// Re-writing a real Stream's entries in reverse order changes nothing in what is read.
TEST(HostileStreamOrder, ReversedEntriesReadTheSame) {
    testserver::RegisterTestServers();
    replicor::Replicor control;
    control.ObjectServerName(testserver::ServerName);
    control.RecursionAllowed(true);
    auto root = std::make_shared<testserver::Composite>();
    root->id = 9;
    root->name = "nine";
    root->values = SafeArray::FromVector(std::vector<std::int32_t>{4, 5}, 3);
    root->child = testserver::MakeChain(3);
    root->tag = std::int32_t{6};
    const ByteArray stream = control.StreamFromObject(root);

    // The top-level entries are reversed. Each value is decoded and written back as it was, nested
    // Streams included.
    replicor::bag::BagReader reader(stream.Span());
    Entries reversed;
    // i-- > 0 counts down from Count() - 1 to 0 without unsigned wrap-around.
    for (std::size_t i = reader.Count(); i-- > 0;)
        reversed.emplace_back(std::string(reader.KeyAt(i)), reader.Decode(reader.ValueAt(i)));
    const Bytes shuffled = Bag(reversed);

    EXPECT_EQ(Describe(control.ObjectFromStream(ByteArray(shuffled))),
              Describe(control.ObjectFromStream(stream)));
    // The expected text is pinned too, so the two reads agreeing is not enough to pass.
    EXPECT_EQ(Describe(control.ObjectFromStream(stream)),
              "Composite 9 nine, values Long() of 2 [4, 5], child Node 1 > 2 > 3, tag 6");
}

// The allocation rule itself, with a small allowance: an array is made when its element bag has
// an entry for every element, or when what it lacks fits what is left of the allowance.
TEST(HostileStreamAllowance, EntriesVouchForElementsAndTheRestIsCharged) {
    // Builds a one-dimensional Long array with bounds 0..count-1 and entries for its first entries
    // indexes.
    const auto longs = [](std::int32_t count, int entries) {
        Entries elements;
        for (int i = 0; i < entries; ++i)
            elements.emplace_back(std::to_string(i), i);
        return ArrayStream(ArrayDescriptor(1, 3), {0, count - 1}, elements);
    };
    replicor::stream::ArrayReader reader(4096);                        // room for 1024 Longs
    EXPECT_TRUE(reader.ReadArrayStream(longs(5000, 5000)).IsArray());  // vouched for
    // A fully vouched array draws nothing from the allowance.
    EXPECT_EQ(reader.AllowanceLeft(), 4096u);
    EXPECT_TRUE(reader.ReadArrayStream(longs(1000, 10)).IsArray());  // charged 4000
    // The charge covers all 1000 Longs at four bytes, 4000, not just the 990 without entries,
    // which leaves 96.
    EXPECT_EQ(reader.AllowanceLeft(), 96u);
    EXPECT_TRUE(reader.ReadArrayStream(longs(30, 0)).IsNull());   // 120 > 96
    // 24 Longs are exactly 96 bytes, so they fit and leave nothing. The single Long after them is
    // refused, while three Longs with three entries need no allowance.
    EXPECT_TRUE(reader.ReadArrayStream(longs(24, 0)).IsArray());  // 96 fits
    EXPECT_TRUE(reader.ReadArrayStream(longs(1, 0)).IsNull());
    EXPECT_TRUE(reader.ReadArrayStream(longs(3, 3)).IsArray());
}

}  // namespace
