// replicor: look inside Stream files, check and compare them, and turn them into JSON and back.
//
//   replicor inspect [--max-depth N] FILE   the tree of a Stream's entries, as text
//   replicor dump [--json] [--nested] FILE  the Stream in the JSON form (docs/json-form.md)
//   replicor from-json JSON -o FILE         the JSON form back to a Stream
//   replicor validate FILE...               every nested Stream and array of each file
//   replicor diff A B                       the property-level differences
//
// FILE "-" is standard input. Exit codes: 0 done (diff: equal), 1 bad usage (diff: they
// differ, and nothing else), 2 an input cannot be read or an output written (from-json: the
// JSON is refused; diff: also bad usage), 3 the bytes are not a whole Stream.

#include <array>      // the subcommands' names
#include <new>        // std::bad_alloc
#include <stdexcept>  // std::exception
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>  // argument parsing

#include "tool_commands.hpp"

namespace {

using namespace replicor::tool;

constexpr std::array<const char*, 5> Subcommands = {"inspect", "dump", "from-json", "validate",
                                                    "diff"};

// CLI11 reports an unknown word as an unexpected argument; name it and the valid ones instead.
bool IsUnknownSubcommand(int argc, char** argv, std::string& word) {
    if (argc < 2 || argv[1][0] == '-') return false;
    word = argv[1];
    for (const char* name : Subcommands)
        if (word == name) return false;
    return true;
}

int Run(int argc, char** argv) {
    std::string word;
    if (IsUnknownSubcommand(argc, argv, word)) {
        std::string valid;
        for (const char* name : Subcommands)
            valid += (valid.empty() ? "" : ", ") + std::string(name);
        return Fail(ExitUsage, "unknown subcommand \"" + word + "\"; valid subcommands: " + valid);
    }

    CLI::App app{"Look inside Replicor Stream files, check, compare and convert them.", "replicor"};
    app.set_version_flag("--version", "replicor " REPLICOR_VERSION_STRING);
    app.require_subcommand(1);

    std::string inspectPath;
    int maxDepth = 0;
    auto* inspect = app.add_subcommand("inspect", "Is FILE a Stream, its type name, its entries");
    inspect->add_option("FILE", inspectPath, "a Stream file, - for standard input")->required();
    inspect->add_option("--max-depth", maxDepth, "open nested Streams down to this level only")
        ->check(CLI::PositiveNumber);

    std::string dumpPath;
    bool json = false;
    bool nested = false;
    auto* dump = app.add_subcommand("dump", "FILE in the JSON form (docs/json-form.md)");
    dump->add_flag("--json", json, "as JSON (the default and only format)");
    dump->add_flag("--nested", nested, "nested Streams in place (for small files)");
    dump->add_option("FILE", dumpPath, "a Stream file, - for standard input")->required();

    std::string jsonPath, outputPath;
    auto* fromJson = app.add_subcommand("from-json", "The JSON form back to a Stream file");
    fromJson->add_option("JSON", jsonPath, "JSON form, - for standard input")->required();
    fromJson
        ->add_option("-o,--output", outputPath,
                     "the Stream file to write, - for standard "
                     "output")
        ->required();

    std::vector<std::string> validatePaths;
    auto* validate = app.add_subcommand("validate", "Check every nested Stream of each FILE");
    validate->add_option("FILE", validatePaths, "Stream files, - for standard input")->required();

    std::string diffA, diffB;
    auto* diff = app.add_subcommand("diff", "The property-level differences of A and B");
    diff->add_option("A", diffA, "a Stream file")->required();
    diff->add_option("B", diffB, "a Stream file")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        // diff's 1 says "they differ", so a script can tell that from a mistyped command.
        if (code != 0 && argc > 1 && std::string_view(argv[1]) == "diff") return ExitDiffUsage;
        return code == 0 ? ExitOk : ExitUsage;
    }

    int code = ExitOk;
    Input a, b;
    if (*inspect) return ReadInput(inspectPath, a, code) ? InspectStream(a, maxDepth) : code;
    if (*dump) {
        if (!ReadInput(dumpPath, a, code)) return code;
        Output output;
        return DumpJson(a, nested, output);
    }
    if (*fromJson) return ReadInput(jsonPath, a, code) ? StreamFromJson(a, outputPath) : code;
    if (*diff) {
        if (!ReadInput(diffA, a, code) || !ReadInput(diffB, b, code)) return code;
        return DiffStreams(a, b);
    }
    for (const std::string& path : validatePaths) {
        Input input;
        int fileCode = ExitOk;
        if (ReadInput(path, input, fileCode)) fileCode = ValidateStream(input);
        code = std::max(code, fileCode);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever goes wrong ends with one line and an exit code, never an abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        return Fail(ExitNotAStream, FailureText(e));
    } catch (...) {
        return Fail(ExitNotAStream, "an unknown failure");
    }
}
