// Fuzzes the replicor tool's JSON form both ways. Bytes that open like JSON go to from-json;
// any other bytes to dump. Besides the sanitizers' findings, it stops on a broken round trip:
// whatever dump prints must read back through from-json, and a Stream from-json builds must
// come back from dump and from-json byte for byte, through the flat and the nested form.

#include <cstddef>  // std::size_t
#include <cstdint>  // std::uint8_t
#include <cstdio>   // the finding's message
#include <cstdlib>  // std::abort
#include <span>     // the input
#include <string>
#include <vector>

#include "tool_commands.hpp"

namespace {

using replicor::tool::DumpJson;
using replicor::tool::Input;
using replicor::tool::Output;
using replicor::tool::StreamFromJsonText;

[[noreturn]] void Finding(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "tool_json_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

// The JSON form of `bytes`; false when dump refuses them.
bool Dump(std::span<const std::uint8_t> bytes, bool nested, std::string& json) {
    json.clear();
    Input input{"fuzz", replicor::ByteArray(bytes)};
    Output output(json);
    const int code = DumpJson(input, nested, output);
    output.Flush();
    if (code != 0 && code != 3) Finding("dump gave exit code", std::to_string(code));
    return code == 0;
}

// dump and from-json give back `stream` (a Stream from-json built) exactly.
void CheckRoundTrip(const std::vector<std::uint8_t>& stream) {
    for (bool nested : {false, true}) {
        std::string json;
        if (!Dump(stream, nested, json)) return;  // a bag or array at the top: not a Stream
        std::vector<std::uint8_t> back;
        std::string error;
        if (!StreamFromJsonText(json, back, error)) {
            // Only the nested form of a very deep Stream is refused.
            if (nested && error.find("levels deep") != std::string::npos) continue;
            Finding("from-json refused what dump printed:", error);
        }
        if (back != stream) Finding("the round trip changed the Stream", nested ? "(nested)" : "");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool silenced = (replicor::tool::SilenceFailures(), true);
    (void)silenced;
    const std::span<const std::uint8_t> bytes(data, size);
    std::vector<std::uint8_t> stream;
    std::string error;
    if (size > 0 && data[0] == '{') {
        const std::string_view text(reinterpret_cast<const char*>(data), size);
        if (StreamFromJsonText(text, stream, error)) CheckRoundTrip(stream);
        return 0;
    }
    std::string json;
    if (!Dump(bytes, false, json)) return 0;
    // What dump prints of any bytes that load reads back, and is then a fixed point.
    if (!StreamFromJsonText(json, stream, error))
        Finding("from-json refused dump's output:", error);
    CheckRoundTrip(stream);
    return 0;
}
