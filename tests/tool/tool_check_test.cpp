// `validate` and `diff` over tables of Streams: damaged, truncated, of another version, and
// differing in values, shapes and classes; each with its exit code and first line.
#include <algorithm>  // std::search
#include <string>

#include <gtest/gtest.h>

#include "replicor/control.hpp"
#include "replicor/safe_array.hpp"
#include "support/test_server.hpp"
#include "tool/tool_run.hpp"

namespace {

using tooltest::Result;
using tooltest::RunTool;
using tooltest::WriteScratch;
using Bytes = std::vector<std::uint8_t>;

std::shared_ptr<testserver::Composite> Sample() {
    auto c = std::make_shared<testserver::Composite>();
    c->id = 1;
    c->name = "sample";
    c->values = replicor::SafeArray::FromVector(std::vector<std::int32_t>{1, 2, 3});
    c->child = testserver::MakeChain(3);
    return c;
}

Bytes Write(const std::shared_ptr<testserver::Composite>& object) {
    testserver::RegisterTestServers();
    replicor::Replicor control;
    control.InitProperties();
    control.ObjectServerName("TestServer");
    return control.StreamFromObject(object).Bytes();
}

// The offset of the `n`th (from 0) occurrence of `pattern`.
std::size_t Find(const Bytes& bytes, const Bytes& pattern, int n) {
    auto at = bytes.begin();
    for (int i = 0; i <= n; ++i) {
        at = std::search(i == 0 ? at : at + 1, bytes.end(), pattern.begin(), pattern.end());
        EXPECT_NE(at, bytes.end());
    }
    return static_cast<std::size_t>(at - bytes.begin());
}

const Bytes DescriptorOfAnObject = {0x64, '@', 'S', 'F', '#', 0x11};

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

struct ValidateCase {
    const char* name;
    std::function<Bytes()> bytes;
    int exitCode;
    std::string firstLine;  // of standard output for 0, of standard error otherwise
    // Where the problem is: "{offset}" in firstLine stands for this, found in the file's bytes.
    std::function<std::size_t(const Bytes&)> offset = nullptr;
};

void PrintTo(const ValidateCase& c, std::ostream* os) {
    *os << c.name;
}

class Validate : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(Validate, GivesTheExitCodeAndTheFirstProblem) {
    const ValidateCase& c = GetParam();
    const Bytes bytes = c.bytes();
    std::string path = WriteScratch(std::string(c.name) + ".rpl", bytes);
    Result r = RunTool("validate " + path);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string expected = c.firstLine;
    if (auto at = expected.find("{offset}"); at != std::string::npos)
        expected.replace(at, 8, std::to_string(c.offset(bytes)));
    EXPECT_EQ(FirstLine(c.exitCode == 0 ? r.out : r.err),
              (c.exitCode == 0 ? "" : "replicor: ") + path + ": " + expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Validate,
    ::testing::Values(
        ValidateCase{"Whole", [] { return Write(Sample()); }, 0, "ok (7 Streams, 292 bytes)"},
        ValidateCase{"Truncated",
                     [] {
                         Bytes b = Write(Sample());
                         b.resize(b.size() - 1);
                         return b;
                     },
                     3, "not a Stream (truncated, damaged or not written by Replicor)"},
        ValidateCase{"NestedStreamDamaged",
                     [] {
                         Bytes b = Write(Sample());
                         // The second Node's descriptor head becomes a reserved one.
                         b[Find(b, DescriptorOfAnObject, 2) + 5] = 0x1c;
                         return b;
                     },
                     3,
                     "Composite.Child.Next: damaged Stream: Type mismatch: not a property bag "
                     "(a reserved head at offset 12) (Error 13) (at byte {offset})",
                     // 7 bytes of the document's opening before the descriptor's key, then 12
                     [](const Bytes& b) {
                         return Find(b, {0x64, '@', 'S', 'F', '#', 0x1c}, 0) - 7 + 12;
                     }},
        ValidateCase{"NestedStreamOfVersion2",
                     [] {
                         Bytes b = Write(Sample());
                         b[Find(b, DescriptorOfAnObject, 1) + 5] = 0x12;
                         return b;
                     },
                     3,
                     "Composite.Child: not a Stream as Replicor writes it: its FormatVersion is 2, "
                     "not 1 (at byte {offset})",
                     [](const Bytes& b) {
                         return Find(b, {0x64, '@', 'S', 'F', '#', 0x12}, 0) - 7;
                     }},
        ValidateCase{"RootOfVersion2",
                     [] {
                         Bytes b = Write(Sample());
                         b[Find(b, DescriptorOfAnObject, 0) + 5] = 0x12;
                         return b;
                     },
                     3,
                     "(root): not a Stream as Replicor writes it: its FormatVersion is 2, not 1 "
                     "(at byte 0)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateFiles, EachFileHasItsLineAndTheWorstExitCodeWins) {
    std::string good = WriteScratch("good.rpl", Write(Sample()));
    std::string bad = WriteScratch("bad.rpl", std::string("not a stream"));
    Result r = RunTool("validate " + good + " " + bad + " " + good);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(RunTool("validate " + good + " missing.rpl").exitCode, 2);
}

struct DiffCase {
    const char* name;
    std::function<void(testserver::Composite&)> change;
    int exitCode;
    std::string output;
};

void PrintTo(const DiffCase& c, std::ostream* os) {
    *os << c.name;
}

class Diff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Diff, GivesOneLinePerDifference) {
    const DiffCase& c = GetParam();
    auto changed = Sample();
    c.change(*changed);
    std::string a = WriteScratch("a.rpl", Write(Sample()));
    std::string b = WriteScratch(std::string(c.name) + ".rpl", Write(changed));
    Result r = RunTool("diff " + a + " " + b);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Diff,
    ::testing::Values(
        DiffCase{"Equal", [](testserver::Composite&) {}, 0, ""},
        DiffCase{"PlainValue", [](testserver::Composite& c) { c.id = 2; }, 1,
                 "Composite.Id: 1 -> 2\n"},
        DiffCase{"TwoValues",
                 [](testserver::Composite& c) {
                     c.name = "other";
                     c.tag = -0.0;
                 },
                 1,
                 "Composite.Name: \"sample\" -> \"other\"\n"
                 "Composite.Tag: {\"$Empty\":null} -> -0.0\n"},
        DiffCase{"DeepValue",
                 [](testserver::Composite& c) {
                     std::static_pointer_cast<testserver::Node>(c.child->next)->value = 5;
                 },
                 1, "Composite.Child.Next.Value: 2 -> 5\n"},
        DiffCase{"Element", [](testserver::Composite& c) { c.values.SetAt(1, std::int32_t{9}); }, 1,
                 "Composite.Values(1): 2 -> 9\n"},
        DiffCase{
            "Bounds",
            [](testserver::Composite& c) {
                c.values = replicor::SafeArray::FromVector(std::vector<std::int32_t>{1, 2}, -1);
            },
            1,
            "Composite.Values: array stream of Long (0 To 2) -> array stream of Long (-1 To "
            "0)\n"},
        DiffCase{"NothingAgainstAnObject", [](testserver::Composite& c) { c.child = nullptr; }, 1,
                 "Composite.Child: object stream Node -> object stream, Nothing\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiffFiles, ADamagedOrMissingFileIsAnErrorNotADifference) {
    Bytes bytes = Write(Sample());
    std::string a = WriteScratch("a.rpl", bytes);
    bytes[Find(bytes, DescriptorOfAnObject, 2) + 5] = 0x1c;
    std::string damaged = WriteScratch("damaged.rpl", bytes);
    Result r = RunTool("diff " + a + " " + damaged);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("Composite.Child.Next: damaged Stream"), std::string::npos) << r.err;
    EXPECT_EQ(RunTool("diff " + a + " missing.rpl").exitCode, 2);
}

}  // namespace
