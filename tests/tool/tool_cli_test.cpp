// The replicor tool on real Stream files and on bad input: exit codes, messages, JSON shape.
#include <sys/wait.h>  // the tool's exit status
#include <unistd.h>    // getpid: CTest runs the tests side by side

#include <algorithm>   // std::count
#include <cstdio>      // popen
#include <filesystem>  // scratch files
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replicor/class_builder.hpp"
#include "replicor/control.hpp"
#include "replicor/server.hpp"

namespace {

class Part : public replicor::Object {
  public:
    std::string name;
    std::int32_t count = 0;
    std::vector<std::int32_t> sizes;
    replicor::ObjectRef inner;
};

void RegisterToolServer() {
    static bool done = [] {
        replicor::Servers()
            .Add("ToolTest")
            .AddClass<Part>("Part", [](replicor::ClassBuilder<Part>& c) {
                c.Property("Name", &Part::name)
                    .Property("Count", &Part::count)
                    .Property("Sizes", &Part::sizes)
                    .Property("Inner", &Part::inner);
            });
        return true;
    }();
    (void)done;
}

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::filesystem::path ScratchDir() {
    const char* base = std::getenv("REPLICOR_TEST_TMP");
    auto dir =
        std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
        ("tool_cli_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

Result RunTool(const std::string& arguments) {
    auto errFile = ScratchDir() / "stderr.txt";
    std::string command =
        std::string(REPLICOR_TOOL_PATH) + " " + arguments + " 2>" + errFile.string();
    Result r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errFile);
    // AddressSanitizer builds warn once per process that they follow the walks' private stack
    // only approximately; that line is the sanitizer's, not the tool's.
    for (std::string line; std::getline(err, line);)
        if (line.find("WARNING: ASan doesn't fully support makecontext/swapcontext") ==
            std::string::npos)
            r.err += line + '\n';
    return r;
}

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterToolServer();
        control.InitProperties();
        control.ObjectServerName("ToolTest");
        auto part = std::make_shared<Part>();
        part->name = "outer \"quoted\"";
        part->count = 7;
        part->sizes = {3, 1, 4};
        auto inner = std::make_shared<Part>();
        inner->name = "inner";
        part->inner = inner;
        stream = control.StreamFromObject(part);
        streamFile = (ScratchDir() / "part.rpl").string();
        control.StreamToFile(stream, streamFile);
    }

    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        auto path = (ScratchDir() / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    replicor::Replicor control;
    replicor::ByteArray stream;
    std::string streamFile;
};

TEST_F(ToolTest, InspectShowsTheTreeOfARealStream) {
    Result r = RunTool("inspect " + streamFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty());
    EXPECT_NE(r.out.find("Stream: yes"), std::string::npos);
    EXPECT_NE(r.out.find("Type name: Part"), std::string::npos);
    EXPECT_NE(r.out.find("Name : String = \"outer \\\"quoted\\\"\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Count : Long = 7"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("array stream"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(0 To 2)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Name : String = \"inner\""), std::string::npos) << r.out;
}

TEST_F(ToolTest, DumpJsonHasTheSameTree) {
    Result r = RunTool("dump --json " + streamFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["isStream"], true);
    EXPECT_EQ(doc["typeName"], "Part");
    EXPECT_EQ(doc["size"], stream.size());
    const auto& root = doc["root"];
    EXPECT_EQ(root["kind"], "object");
    EXPECT_EQ(root["descriptor"], 17);
    std::vector<std::string> keys;
    for (const auto& e : root["entries"])
        keys.push_back(e["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"@SF#", "@OT#", "Name", "Count", "Sizes", "Inner"}));
    const auto& sizes = root["entries"][4]["stream"];
    EXPECT_EQ(sizes["kind"], "array");
    EXPECT_EQ(sizes["bounds"][0]["lower"], 0);
    EXPECT_EQ(sizes["bounds"][0]["upper"], 2);
    const auto& elements = sizes["entries"].back();
    EXPECT_EQ(elements["key"], "@AE#");
    EXPECT_EQ(elements["stream"]["kind"], "elements");
    EXPECT_EQ(elements["stream"]["entries"][1]["value"], "1");
    EXPECT_EQ(root["entries"][5]["stream"]["entries"][1]["value"], "Part");
}

TEST_F(ToolTest, BadInputGivesOneLineAndAnExitCode) {
    auto bytes = stream.Bytes();
    std::vector<std::uint8_t> truncated(bytes.begin(),
                                        bytes.begin() + static_cast<long>(bytes.size() / 2));
    struct Case {
        std::string path;
        int exitCode;
        std::string message;
    } cases[] = {
        {(ScratchDir() / "missing.rpl").string(), 2, "File not found"},
        {WriteFile("text.txt", {'h', 'e', 'l', 'l', 'o'}), 3, "not a Stream"},
        {WriteFile("truncated.rpl", truncated), 3, "not a Stream"},
        {WriteFile("empty.rpl", {}), 3, "empty"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"inspect ", "dump --json "}) {
            Result r = RunTool(command + c.path);
            EXPECT_EQ(r.exitCode, c.exitCode) << command << c.path;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
}

TEST(ToolUsage, HelpVersionAndBadArguments) {
    Result help = RunTool("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("inspect"), std::string::npos);
    Result version = RunTool("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.out.find("replicor 1."), std::string::npos);
    EXPECT_EQ(RunTool("").exitCode, 1);
    EXPECT_EQ(RunTool("inspect").exitCode, 1);
    EXPECT_EQ(RunTool("frobnicate x").exitCode, 1);
}

}  // namespace
