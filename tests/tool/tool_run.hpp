#pragma once
// Running the replicor tool as a user runs it, and scratch files for its inputs and outputs.
#include <sys/wait.h>  // the tool's exit status
#include <unistd.h>    // getpid: CTest runs the tests side by side

#include <cstdio>      // popen
#include <cstdlib>     // std::getenv
#include <filesystem>  // scratch files
#include <fstream>
#include <iterator>  // reading whole files
#include <string>
#include <vector>

namespace tooltest {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::filesystem::path ScratchDir() {
    const char* base = std::getenv("REPLICOR_TEST_TMP");
    auto dir =
        std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
        ("tool_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

/// Runs `command` through the shell with standard error captured apart.
inline Result RunShell(const std::string& command) {
    auto errFile = ScratchDir() / "stderr.txt";
    Result r;
    FILE* pipe = popen(("(" + command + ") 2>" + errFile.string()).c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[1 << 16];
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

/// Runs the tool with `arguments` (shell words).
inline Result RunTool(const std::string& arguments) {
    return RunShell(std::string(REPLICOR_TOOL_PATH) + " " + arguments);
}

inline std::string Tool() {
    return REPLICOR_TOOL_PATH;
}

inline std::string WriteScratch(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    auto path = (ScratchDir() / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline std::string WriteScratch(const std::string& name, const std::string& text) {
    return WriteScratch(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline std::vector<std::uint8_t> ReadScratch(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tooltest
