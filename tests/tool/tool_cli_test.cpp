// The replicor tool on real Stream files and on bad input: exit codes, messages, the shape of
// its output, and the conveniences (standard input, depth limit, unknown subcommands).
#include <algorithm>  // std::count
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replicor/class_builder.hpp"
#include "replicor/control.hpp"
#include "replicor/error_value.hpp"
#include "replicor/server.hpp"
#include "support/test_server.hpp"
#include "tool/object_graph_streams.hpp"
#include "tool/tool_run.hpp"
#include "walk/deep_stack.hpp"

namespace {

using tooltest::Result;
using tooltest::RunShell;
using tooltest::RunTool;
using tooltest::ScratchDir;
using tooltest::WriteScratch;

// A test class with one property of each shape the tool prints: a string, a 32-bit integer, an
// integer array that becomes a nested array stream, and an object reference that becomes a nested
// object stream, or Nothing when unset.
class Part : public replicor::Object {
  public:
    std::string name;
    std::int32_t count = 0;
    std::vector<std::int32_t> sizes;
    replicor::ObjectRef inner;
};

// Registers the "ToolTest" server with class Part once per process. The static local's initializer
// runs only on the first call, so every fixture SetUp can call this without adding the server
// again.
void RegisterToolServer() {
    static bool done = [] {
        replicor::Servers()
            .Add("ToolTest")
            .AddClass<Part>("Part", [](replicor::ClassBuilder<Part>& c) {
                // The names given here, not the C++ member names, are what inspect and dump print.
                // Their order is the key order the dump test expects.
                c.Property("Name", &Part::name)
                    .Property("Count", &Part::count)
                    .Property("Sizes", &Part::sizes)
                    .Property("Inner", &Part::inner);
            });
        return true;
    }();
    (void)done;
}

// Counts newline characters. Tests use it to check that an error is exactly one line, ending in
// one newline, or that two outputs have the same number of lines. Text without a final newline
// counts one short.
std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Before each test, writes one two-level Part graph to part.rpl in the scratch directory. Tests
// keep `stream` so they can compare its size with the dump or damage its bytes.
class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterToolServer();
        // InitProperties comes before naming the server, and the server named is the one
        // RegisterToolServer gave the Part class, so StreamFromObject below can write Part
        // objects.
        control.InitProperties();
        control.ObjectServerName("ToolTest");
        auto part = std::make_shared<Part>();
        // The embedded double quotes let the inspect test check that they come out escaped with
        // backslashes.
        part->name = "outer \"quoted\"";
        part->count = 7;
        // Three elements give bounds "0 To 2" in the inspect output and [[0,2]] in the dump.
        part->sizes = {3, 1, 4};
        // The inner Part leaves its own Inner unset, which becomes the innermost Nothing stream.
        auto inner = std::make_shared<Part>();
        inner->name = "inner";
        part->inner = inner;
        stream = control.StreamFromObject(part);
        streamFile = (ScratchDir() / "part.rpl").string();
        control.StreamToFile(stream, streamFile);
    }

    replicor::Replicor control;
    replicor::ByteArray stream;
    std::string streamFile;
};

// A good file must succeed with nothing on standard error. The expectations pin exact labels, the
// escaped quotes of the outer name, and two spaces of indentation per nesting level.
TEST_F(ToolTest, InspectShowsTheTreeOfARealStream) {
    Result r = RunTool("inspect " + streamFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty());
    EXPECT_NE(r.out.find("Stream: yes"), std::string::npos);
    EXPECT_NE(r.out.find("Type name: Part"), std::string::npos);
    EXPECT_NE(r.out.find("Name : String = \"outer \\\"quoted\\\"\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Count : Long = 7"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Sizes : array stream of Long (0 To 2)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    (1) : Long = 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Inner : object stream Part"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    Name : String = \"inner\""), std::string::npos) << r.out;
    // The leading newline anchors the match at a line start, so this only matches a line indented
    // by exactly four spaces, the inner Part's own Inner.
    EXPECT_NE(r.out.find("\n    Inner : object stream, Nothing"), std::string::npos) << r.out;
}

// Plain "dump" and "dump --json" must print the same text. The flat form lists every stream in one
// array and links them by index.
TEST_F(ToolTest, DumpGivesTheJsonFormWithOrWithoutTheJsonOption) {
    Result plain = RunTool("dump " + streamFile);
    Result json = RunTool("dump --json " + streamFile);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, json.out);
    auto doc = nlohmann::ordered_json::parse(plain.out);
    EXPECT_EQ(doc["format"], "replicor-json");
    EXPECT_EQ(doc["typeName"], "Part");
    EXPECT_EQ(doc["size"], stream.size());
    const auto& streams = doc["streams"];
    ASSERT_EQ(streams.size(), 5u);  // two objects, their two arrays, the innermost Nothing
    const auto& root = streams[0];
    EXPECT_EQ(root["kind"], "object");
    EXPECT_EQ(root["class"], "Part");
    // ordered_json keeps insertion order, so the collected keys show that the dump follows the
    // registration order rather than sorting.
    std::vector<std::string> keys;
    for (const auto& [key, value] : root["properties"].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Name", "Count", "Sizes", "Inner"}));
    EXPECT_EQ(root["properties"]["Count"], 7);
    // A nested property holds {"$stream": n}, where n indexes the streams array. The array stream
    // also records its parent stream index (0, the root) and the property key it came from.
    const auto& sizes = streams[root["properties"]["Sizes"]["$stream"].get<int>()];
    EXPECT_EQ(sizes["kind"], "array");
    EXPECT_EQ(sizes["elementType"], "Long");
    EXPECT_EQ(sizes["bounds"], nlohmann::ordered_json::parse("[[0,2]]"));
    EXPECT_EQ(sizes["elements"], nlohmann::ordered_json::parse("[3,1,4]"));
    EXPECT_EQ(sizes["parent"], 0);
    EXPECT_EQ(sizes["key"], "Sizes");
    const auto& inner = streams[root["properties"]["Inner"]["$stream"].get<int>()];
    EXPECT_EQ(inner["properties"]["Name"], "inner");

    // With --nested, each {"$stream": n} holds the stream itself, so following root, Inner, Inner
    // reaches the innermost stream, whose kind is "nothing".
    Result nested = RunTool("dump --nested " + streamFile);
    ASSERT_EQ(nested.exitCode, 0) << nested.err;
    auto tree = nlohmann::ordered_json::parse(nested.out);
    EXPECT_EQ(
        tree["root"]["properties"]["Inner"]["$stream"]["properties"]["Inner"]["$stream"]["kind"],
        "nothing");
}

// Each reading command runs once on the file and once with "-" fed by a shell pipe from cat. The
// outputs must have the same line count, and the piped run must name its input "(standard input)".
TEST_F(ToolTest, ADashReadsStandardInput) {
    for (const char* command : {"inspect", "dump", "validate"}) {
        Result fromFile = RunTool(std::string(command) + " " + streamFile);
        Result fromInput =
            RunShell("cat " + streamFile + " | " + tooltest::Tool() + " " + command + " -");
        EXPECT_EQ(fromInput.exitCode, 0) << command << fromInput.err;
        // Only the name shown for the input differs.
        EXPECT_EQ(Lines(fromInput.out), Lines(fromFile.out)) << command;
        EXPECT_NE(fromInput.out.find("(standard input)"), std::string::npos) << command;
    }
}

// With --max-depth 1 the root's properties are shown but not the contents of nested streams. The
// Sizes array is summarized by its entry count, 3, and the inner Part's name never appears. A
// depth of 0 is a usage error, exit code 1.
TEST_F(ToolTest, MaxDepthStopsOpeningNestedStreams) {
    Result r = RunTool("inspect --max-depth 1 " + streamFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Sizes : array stream of Long (0 To 2) ... (3 entries past --max-depth)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\"inner\""), std::string::npos) << r.out;
    EXPECT_EQ(RunTool("inspect --max-depth 0 " + streamFile).exitCode, 1);
}

TEST_F(ToolTest, BadInputGivesOneLineAndAnExitCode) {
    // The first half of the good stream's bytes makes a truncated file. Integer division rounds an
    // odd size down.
    auto bytes = stream.Bytes();
    std::vector<std::uint8_t> truncated(bytes.begin(),
                                        bytes.begin() + static_cast<long>(bytes.size() / 2));
    // Every bad file is tried with each reading command. A missing file must exit 2 and unusable
    // content must exit 3, each with one line on standard error and nothing on standard output.
    struct Case {
        std::string path;
        int exitCode;
        std::string message;
    } cases[] = {
        {(ScratchDir() / "missing.rpl").string(), 2, "File not found"},
        {WriteScratch("text.txt", std::string("hello")), 3, "not a Stream"},
        {WriteScratch("truncated.rpl", truncated), 3, "not a Stream"},
        {WriteScratch("empty.rpl", std::string()), 3, "empty"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"inspect ", "dump --json ", "validate ", "dump --nested "}) {
            Result r = RunTool(command + c.path);
            EXPECT_EQ(r.exitCode, c.exitCode) << command << c.path;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(Lines(r.err), 1u) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
}

TEST_F(ToolTest, ADamagedNestedStreamIsAnErrorWithItsPathAndOffset) {
    // Cut the inner object's class name short: the nested document no longer loads.
    auto bytes = stream.Bytes();
    const std::string inner = "inner";
    // std::search returns the first place the five bytes "inner" occur. The byte just before them
    // is the one overwritten.
    auto at = std::search(bytes.begin(), bytes.end(), inner.begin(), inner.end());
    ASSERT_NE(at, bytes.end());
    at[-1] = 0x7f;  // the text head of "inner" becomes an indefinite-length string
    auto path = WriteScratch("damaged.rpl", bytes);
    // The damaged bytes still pass IsStream, so the error the tool reports comes from loading the
    // nested stream, not from the top-level check.
    ASSERT_TRUE(control.IsStream(replicor::ByteArray(bytes)));
    for (const char* command : {"inspect ", "dump ", "dump --nested ", "validate "}) {
        Result r = RunTool(command + path);
        EXPECT_EQ(r.exitCode, 3) << command;
        EXPECT_TRUE(r.out.empty()) << command << r.out;
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("Part.Inner: damaged Stream"), std::string::npos) << r.err;
        // The reported offset is that of the overwritten byte, one before the found text. If
        // "inner" started at byte 120, the message would have to contain "(at byte 119)".
        EXPECT_NE(r.err.find("(at byte " + std::to_string(at - bytes.begin() - 1) + ")"),
                  std::string::npos)
            << r.err;
    }
}

// Each graph built by graphstreams is written to a scratch file and inspected, and each listed
// fragment must appear in the output. The array bounds fix the element counts: Layers, 1 To 5, has
// five elements, so with 3 left out only two show, (2) and (5). Grid, 0 To 1 by -1 To 0, has four,
// leaving just (0, 0), and None, 0 To 2, shows none.
TEST(ToolObjectGraphs, InspectShowsNumbersReferencesAndLeftOutElements) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // A fragment with a leading newline must start a line at exactly the indentation it shows.
        std::vector<std::string> lines;
    } cases[] = {
        {"tracked.rpl",
         graphstreams::TrackedGraph(),
         {"object stream Drawing (object 1)\n", "\n  Left : object stream Shape (object 2)\n",
          "\n    Style : object stream Style (object 3)\n",
          "\n      Owner : reference to object 1\n", "\n    Style : reference to object 3\n",
          "\n  Shapes : array stream of Object (0 To 3)\n", "\n    (0) : reference to object 2\n",
          "\n    (2) : object stream, Nothing\n", "\n    (3) : object stream Shape (object 8)\n",
          "\n  Mixed : array stream of Variant (0 To 1)\n", "\n    (0) : reference to object 6\n"}},
        {"left-out.rpl",
         graphstreams::LayersLeftOut(),
         {"\n  Layers : array stream of Object (1 To 5), 3 left out\n",
          "\n    (2) : object stream Layer\n", "\n    (5) : object stream Layer\n",
          "\n  Grid : array stream of Object (0 To 1, -1 To 0), 3 left out\n",
          "\n    (0, 0) : object stream Layer\n",
          "\n  None : array stream of Object (0 To 2), 3 left out\n"}},
        {"variant.rpl",
         graphstreams::VariantArrayHoldingObjects(),
         {"\n  Value : array stream of Variant (0 To 3)\n", "\n    (0) : object stream Layer\n",
          "\n      Name : String = \"inside\"\n", "\n    (1) : Long = 5\n",
          "\n    (2) : object stream, Nothing\n", "\n    (3) : array stream of Variant (1 To 1)\n",
          "\n      (1) : object stream Layer\n"}},
    };
    for (const Case& c : cases) {
        Result r = RunTool("inspect " + WriteScratch(c.name, c.bytes));
        ASSERT_EQ(r.exitCode, 0) << c.name << r.err;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << c.name << ": " << line << r.out;
    }
}

// An error value in a Variant property must print as type Error with its number in inspect, and as
// {"$Error": n} in the dump.
TEST(ToolValues, AnErrorValueIsShownWithItsNumber) {
    testserver::RegisterTestServers();
    replicor::Replicor control;
    control.InitProperties();
    control.ObjectServerName("TestServer");
    auto holder = std::make_shared<testserver::VariantHolder>();
    holder->value = replicor::ErrorValue{5};
    auto path = WriteScratch("error.rpl", control.StreamFromObject(holder).Bytes());
    Result r = RunTool("inspect " + path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Value : Error = Error 5"), std::string::npos) << r.out;
    EXPECT_NE(RunTool("dump " + path).out.find("\"Value\":{\"$Error\":5}"), std::string::npos);
}

TEST(ToolDepth, InspectOfTheDeepestChainIsWholeAndLinearInSize) {
    testserver::RegisterTestServers();
    replicor::Replicor control;
    control.InitProperties();
    control.ObjectServerName("TestServer");
    // The deepest chain the writer takes today; the depth limit's own tests check the limit.
    const int depth = replicor::MaxWalkDepth - 1;
    auto stream = control.StreamFromObject(testserver::MakeChain(depth));
    auto path = WriteScratch("chain.rpl", stream.Bytes());
    Result r = RunTool("inspect " + path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t values = 0;
    // The search restarts one character past each hit, so each occurrence is counted once.
    for (std::size_t at = 0; (at = r.out.find("Value : Long", at)) != std::string::npos; ++at)
        ++values;
    EXPECT_EQ(values, static_cast<std::size_t>(depth));
    EXPECT_NE(r.out.find("[" + std::to_string(depth) + "] Value : Long = " + std::to_string(depth)),
              std::string::npos);
    EXPECT_LT(r.out.size(), stream.size() * 4);  // indentation capped: no square of the depth
}

// Under an address-space limit the tool must fail with one line on standard error and exit 2 or 3,
// not abort. The limit rises until the dump succeeds.
TEST(ToolMemory, AnAllocationFailureEndsWithOneLineNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    replicor::ByteArray stream;
    {
        testserver::RegisterTestServers();
        replicor::Replicor control;
        control.InitProperties();
        control.ObjectServerName("TestServer");
        auto arrays = std::make_shared<testserver::Arrays>();
        // 1 << 21 is 2,097,152 elements, all holding the same value.
        arrays->longList.assign(1 << 21, 123456789);
        stream = control.StreamFromObject(arrays);
    }
    auto path = WriteScratch("big.rpl", stream.Bytes());
    // Raise the address-space limit step by step until the dump succeeds: every run before it
    // fails somewhere (reading the file, loading, printing), and each must end with one line
    // and exit 2 or 3. At least one must have read the file and then run out of memory.
    bool sawOutOfMemory = false;
    bool succeeded = false;
    // The limit goes up in 20 MB steps, from 40 MB to at most 4080 MB, which is 203 runs. ulimit
    // -v takes kilobytes, so 40 MB is passed as 40960.
    for (int megabytes = 40; megabytes <= 4096 && !succeeded; megabytes += 20) {
        // Standard output goes to /dev/null, so each run is judged only by its exit code and
        // standard error.
        Result r = RunShell("ulimit -v " + std::to_string(megabytes * 1024) + "; " +
                            tooltest::Tool() + " dump " + path + " > /dev/null");
        if (r.exitCode == 0) {
            succeeded = true;
            break;
        }
        ASSERT_TRUE(r.exitCode == 2 || r.exitCode == 3) << megabytes << " MB: " << r.err;
        ASSERT_EQ(Lines(r.err), 1u) << megabytes << " MB: " << r.err;
        // Only exit code 3 with exactly this message counts as running out of memory.
        sawOutOfMemory =
            sawOutOfMemory || (r.exitCode == 3 && r.err == "replicor: out of memory\n");
    }
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(sawOutOfMemory);
}

// Help must name all five subcommands. No arguments, or a subcommand without its file, exits 1. An
// unknown subcommand gets exactly one line naming it and listing the valid ones.
TEST(ToolUsage, HelpVersionAndBadArguments) {
    Result help = RunTool("--help");
    EXPECT_EQ(help.exitCode, 0);
    for (const char* name : {"inspect", "dump", "from-json", "validate", "diff"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name;
    Result version = RunTool("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.out.find("replicor 1."), std::string::npos);
    EXPECT_EQ(RunTool("").exitCode, 1);
    EXPECT_EQ(RunTool("inspect").exitCode, 1);
    // diff's 1 means only "they differ".
    EXPECT_EQ(RunTool("diff").exitCode, 2);
    EXPECT_EQ(RunTool("diff a.rpl").exitCode, 2);
    EXPECT_EQ(RunTool("diff a.rpl b.rpl c.rpl").exitCode, 2);
    Result unknown = RunTool("frobnicate x");
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err,
              "replicor: unknown subcommand \"frobnicate\"; valid subcommands: inspect, dump, "
              "from-json, validate, diff\n");
}

}  // namespace
