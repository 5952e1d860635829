// replicor: look inside Stream files.
//
//   replicor inspect FILE       the tree of a Stream's entries, as text
//   replicor dump --json FILE   the same tree as JSON
//
// Exit codes: 0 done, 1 bad usage, 2 the file cannot be read, 3 the bytes are not a Stream.

#include <cstdio>    // buffered output
#include <iostream>  // error lines
#include <string>

#include <CLI/CLI.hpp>        // argument parsing
#include <nlohmann/json.hpp>  // JSON string escaping

#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/var_type.hpp"
#include "stream_tree.hpp"

namespace {

using replicor::tool::BagHeader;
using replicor::tool::EntryInfo;

constexpr int ExitUsage = 1;
constexpr int ExitUnreadable = 2;
constexpr int ExitNotAStream = 3;

std::string Quote(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string DescribeBag(const BagHeader& h) {
    std::string text =
        h.kind == "elements" ? "element bag" : h.kind + (h.kind == "bag" ? "" : " stream");
    if (h.hasDescriptor) {
        text += " (descriptor " + std::to_string(h.descriptor) + ", version " +
                std::to_string(h.formatVersion);
        if (h.kind == "array") {
            text += ", ";
            text += replicor::VarTypeName(static_cast<replicor::VarType>(h.elementVarType & 0xFF));
            if (h.emptyFlag) {
                text += ", unallocated";
            } else {
                text += " (";
                for (std::size_t i = 0; i < h.bounds.size(); ++i) {
                    if (i) text += ", ";
                    text += std::to_string(h.bounds[i].first) + " To " +
                            std::to_string(h.bounds[i].second);
                }
                text += ")";
            }
        } else if (h.kind == "object" && h.emptyFlag) {
            text += ", Nothing";
        }
        text += ")";
    }
    return text;
}

class TextPrinter : public replicor::tool::StreamVisitor {
  public:
    void BeginBag(const BagHeader& header, int depth) override {
        Indent(depth - 1);
        std::fputs(DescribeBag(header).c_str(), stdout);
        std::fputc('\n', stdout);
    }
    void Entry(const EntryInfo& e, int depth) override {
        Indent(depth);
        std::fputs(e.key.c_str(), stdout);
        std::fputs(" : ", stdout);
        std::fputs(e.type.c_str(), stdout);
        if (!e.nested && !e.value.empty()) {
            std::fputs(" = ", stdout);
            std::fputs(e.isString ? Quote(e.value).c_str() : e.value.c_str(), stdout);
        } else if (!e.nested && e.isString) {
            std::fputs(" = \"\"", stdout);
        }
        std::fputc('\n', stdout);
    }
    void EndBag(int) override {}

  private:
    static void Indent(int depth) {
        for (int i = 0; i < depth; ++i)
            std::fputs("  ", stdout);
    }
};

class JsonPrinter : public replicor::tool::StreamVisitor {
  public:
    void BeginBag(const BagHeader& h, int) override {
        std::fputs("{\"kind\":", stdout);
        std::fputs(Quote(h.kind).c_str(), stdout);
        if (h.hasDescriptor) {
            std::printf(",\"descriptor\":%d,\"formatVersion\":%d,\"emptyFlag\":%s", h.descriptor,
                        h.formatVersion, h.emptyFlag ? "true" : "false");
        }
        if (h.kind == "array") {
            std::fputs(",\"elementType\":", stdout);
            std::fputs(Quote(std::string(replicor::VarTypeName(
                                 static_cast<replicor::VarType>(h.elementVarType & 0xFF))))
                           .c_str(),
                       stdout);
            std::fputs(",\"bounds\":[", stdout);
            for (std::size_t i = 0; i < h.bounds.size(); ++i) {
                std::printf("%s{\"lower\":%d,\"upper\":%d}", i ? "," : "", h.bounds[i].first,
                            h.bounds[i].second);
            }
            std::fputc(']', stdout);
        }
        std::fputs(",\"entries\":[", stdout);
        m_first.push_back(true);
    }
    void Entry(const EntryInfo& e, int) override {
        if (!m_first.back()) std::fputc(',', stdout);
        m_first.back() = false;
        std::fputs("{\"key\":", stdout);
        std::fputs(Quote(e.key).c_str(), stdout);
        std::fputs(",\"type\":", stdout);
        std::fputs(Quote(e.type).c_str(), stdout);
        if (e.nested) {
            std::fputs(",\"stream\":", stdout);
            m_open.push_back(true);  // the entry's object closes after the nested bag
            return;
        }
        std::fputs(",\"value\":", stdout);
        std::fputs(Quote(e.value).c_str(), stdout);
        std::fputc('}', stdout);
    }
    void EndBag(int) override {
        std::fputs("]}", stdout);
        m_first.pop_back();
        if (!m_open.empty()) {
            m_open.pop_back();
            std::fputc('}', stdout);
        }
    }

  private:
    std::vector<bool> m_first;
    std::vector<bool> m_open;
};

int Fail(int code, const std::string& message) {
    std::cout.flush();
    std::cerr << "replicor: " << message << '\n';
    return code;
}

int Run(const std::string& path, bool json) {
    replicor::Replicor control;
    replicor::ByteArray bytes;
    try {
        bytes = control.StreamFromFile(path);
    } catch (const replicor::Error& e) {
        return Fail(ExitUnreadable, path + ": " + e.Description());
    }
    if (!control.IsStream(bytes)) {
        std::string why;
        if (control.ObjectTypeName(bytes) == "Array") {
            why = "not a Stream (it holds an array stream, not an object)";
        } else if (!bytes.IsAllocated()) {
            why = "not a Stream (the file is empty)";
        } else {
            why = "not a Stream (truncated, damaged or not written by Replicor)";
        }
        return Fail(ExitNotAStream, path + ": " + why);
    }
    std::string typeName = control.ObjectTypeName(bytes);
    try {
        if (json) {
            std::printf("{\"file\":%s,\"size\":%zu,\"isStream\":true,\"typeName\":%s,\"root\":",
                        Quote(path).c_str(), bytes.size(), Quote(typeName).c_str());
            JsonPrinter printer;
            replicor::tool::WalkStream(bytes.Span(), printer);
            std::fputs("}\n", stdout);
        } else {
            std::printf("File: %s (%zu bytes)\nStream: yes\nType name: %s\n", path.c_str(),
                        bytes.size(), typeName.c_str());
            TextPrinter printer;
            replicor::tool::WalkStream(bytes.Span(), printer);
        }
    } catch (const replicor::Error& e) {
        std::fputc('\n', stdout);
        return Fail(ExitNotAStream, path + ": damaged Stream: " + e.Description());
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Look inside Replicor Stream files.", "replicor"};
    app.set_version_flag("--version", "replicor " REPLICOR_VERSION_STRING);
    app.require_subcommand(1);

    std::string inspectPath;
    auto* inspect = app.add_subcommand("inspect", "Is FILE a Stream, its type name, its entries");
    inspect->add_option("FILE", inspectPath, "a Stream file")->required();

    std::string dumpPath;
    bool json = false;
    auto* dump = app.add_subcommand("dump", "The tree of FILE's entries for other tools");
    dump->add_flag("--json", json, "as JSON (the only format)")->required();
    dump->add_option("FILE", dumpPath, "a Stream file")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : ExitUsage;
    }
    if (*inspect) return Run(inspectPath, false);
    return Run(dumpPath, true);
}
