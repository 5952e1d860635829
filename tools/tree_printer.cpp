// The tree printer: a Stream's tree as text. Indentation stops growing past a fixed depth (the
// level number is printed instead), so the output stays in proportion to the Stream's size however
// deep the graph.

#include <cstdio>  // output

#include "replicor/var_type.hpp"
#include "stream_check.hpp"
#include "tool_commands.hpp"
#include "value_text.hpp"

namespace replicor::tool {
namespace {

// Beyond 12 levels the indent stays at 24 spaces and the level number is printed: level 15 gives
// 24 spaces, then "[15] ".
constexpr int IndentedLevels = 12;

void AppendIndent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(std::min(level, IndentedLevels)) * 2, ' ');
    if (level > IndentedLevels) out.append("[").append(std::to_string(level)).append("] ");
}

// Array stream keys are dotted indices shown as a tuple: key "2.3" becomes "(2, 3)"; other keys
// are written as they are.
void AppendKey(std::string& out, const StreamView& view, std::size_t i) {
    if (view.Kind() != StreamKind::Array) {
        out.append(view.KeyAt(i));
        return;
    }
    out.push_back('(');
    for (char c : view.KeyAt(i)) {
        if (c == '.') {
            out.append(", ");
        } else {
            out.push_back(c);
        }
    }
    out.push_back(')');
}

}  // namespace

int InspectStream(const Input& input, int maxDepth) {
    int code = ExitOk;
    if (!CheckIsStream(input, code)) return code;
    std::vector<StreamNode> nodes;
    // Every nested Stream is checked before any output, so a damaged one fails with its path and
    // byte offset and nothing is printed; the collected nodes are then released.
    if (auto problem = CollectStreams(input.bytes.Span(), false, nodes)) {
        return Fail(ExitNotAStream, input.name + ": " + problem->path + ": " + problem->reason +
                                        " (at byte " + std::to_string(problem->offset) + ")");
    }
    nodes.clear();
    nodes.shrink_to_fit();

    Progress progress("inspect", input.bytes.size());
    Output output;
    std::string& out = output.Buffer();
    struct Frame {
        StreamView view;
        std::size_t next = 0;
    };
    // Uses an explicit stack rather than recursion, so nesting depth cannot exhaust the call
    // stack; each frame holds a stream and the index of its next entry.
    std::vector<Frame> frames;
    frames.push_back(Frame{StreamView(input.bytes.Span())});
    out.append("File: ").append(input.name).append(" (");
    out.append(std::to_string(input.bytes.size())).append(" bytes)\nStream: yes\nType name: ");
    out.append(frames.back().view.ClassName()).push_back('\n');
    AppendStreamSummary(out, frames.back().view);
    out.push_back('\n');
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.view.Count()) {
            frames.pop_back();
            continue;
        }
        // The level equals the stack depth, so top-level entries are level 1 and get two spaces.
        const int level = static_cast<int>(frames.size());
        const std::size_t i = frame.next++;
        const bag::ValueView& value = frame.view.ValueAt(i);
        // This is the value's absolute offset: its document's place in the input plus its offset
        // within that document.
        progress.Update(OffsetIn(input.bytes.Span(), frame.view.Source().Document()) +
                        value.offset);
        AppendIndent(out, level);
        AppendKey(out, frame.view, i);
        out.append(" : ");
        std::span<const std::uint8_t> nested;
        if (IsNestedStream(frame.view.Source(), value, nested)) {
            StreamView child(nested);
            AppendStreamSummary(out, child);
            // With --max-depth 2, a nested Stream found at level 2 would open at level 3, so only
            // its summary and entry count are printed; an empty one is pushed and popped at once.
            if (maxDepth > 0 && level + 1 > maxDepth && child.Count() > 0) {
                out.append(" ... (").append(std::to_string(child.Count()));
                out.append(" entries past --max-depth)\n");
            } else {
                out.push_back('\n');
                frames.push_back(Frame{std::move(child)});  // `frame` is not used past this
            }
        } else {
            out.append(VarTypeName(value.type));
            if (value.type != vt::Empty && value.type != vt::Null) {  // the type says it all
                out.append(" = ");
                AppendTextValue(out, frame.view.Source(), value);
            }
            out.push_back('\n');
        }
        output.MaybeFlush();
    }
    output.Flush();
    // Flush only hands the buffer to fwrite; fflush makes sure stdout's own buffer is written out
    // before returning.
    std::fflush(stdout);
    return ExitOk;
}

}  // namespace replicor::tool
