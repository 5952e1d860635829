// `dump --json`: a Stream in the JSON form of docs/json-form.md, flat (every Stream one entry of
// a list, referring to its nested Streams by id) or nested (each nested Stream in place). A
// reference Stream is printed in its parent's place, as {"$ref": number}.

#include <cstdio>  // output

#include "replicor/var_type.hpp"
#include "stream_check.hpp"
#include "tool_commands.hpp"
#include "value_text.hpp"

namespace replicor::tool {
namespace {

// Writes the element type's name as a JSON string only when the value fits in a byte and
// VarTypeName knows it. Any other value, for example one above 0xFF or one named "Unknown", is
// written as a bare number, so the stored type is never lost.
void AppendElementType(std::string& out, int type) {
    std::string_view name = VarTypeName(static_cast<VarType>(type));
    if (type > 0xFF || name == "Unknown") {
        out.append(std::to_string(type));
    } else {
        AppendJsonString(out, name);
    }
}

// The stream's fields up to the opening of its list of entries.
bool InDoubleArray(const StreamView& view) {
    // True only for an array whose declared element type is Double. The result is passed as the
    // last argument of AppendJsonFormValue for every entry of that Stream.
    return view.Kind() == StreamKind::Array && view.ElementVarType() == vt::Double;
}

// Writes a Stream's leading fields after the caller has already opened its JSON object. It leaves
// the Stream's container open: "properties":{ for an object, "elements":[ for an array,
// "entries":[ for a bag. AppendTail must then close exactly what was opened here. Nothing opens no
// container.
void AppendHead(std::string& out, const StreamView& view) {
    switch (view.Kind()) {
        case StreamKind::Object:
            out.append("\"kind\":\"object\",\"class\":");
            AppendJsonString(out, view.ClassName());
            // "$id" is written only when the object carries a number; it is the number that a
            // {"$ref": n} elsewhere names.
            if (view.HasNumber()) out.append(",\"$id\":").append(std::to_string(view.Number()));
            out.append(",\"properties\":{");
            return;
        // Writes nothing: both dumpers print a reference inline as {"$ref": n} and never call this
        // for one.
        case StreamKind::Reference:  // never a Stream of its own in the JSON form
            return;
        case StreamKind::Nothing:
            out.append("\"kind\":\"nothing\"");
            return;
        case StreamKind::Array:
            out.append("\"kind\":\"array\",\"elementType\":");
            AppendElementType(out, view.ElementVarType());
            out.append(",\"bounds\":[");
            // One [first,second] pair per dimension. For example, dimensions (0,3) and (1,2) give
            // "bounds":[[0,3],[1,2]].
            for (std::size_t d = 0; d < view.Bounds().size(); ++d) {
                if (d) out.push_back(',');
                out.push_back('[');
                out.append(std::to_string(view.Bounds()[d].first)).push_back(',');
                out.append(std::to_string(view.Bounds()[d].second)).push_back(']');
            }
            out.append("],\"elements\":[");
            return;
        case StreamKind::Bag:
            out.append("\"kind\":\"bag\",\"reason\":");
            AppendJsonString(out, view.BagReason());
            out.append(",\"entries\":[");
            return;
    }
}

// Closes what AppendHead opened. An object needs "}}" for its properties and its own object,
// Nothing needs only "}", and arrays and bags need "]}".
void AppendTail(std::string& out, const StreamView& view) {
    switch (view.Kind()) {
        case StreamKind::Object:
            out.append("}}");
            return;
        case StreamKind::Nothing:
            out.push_back('}');
            return;
        default:
            out.append("]}");
    }
}

// The run of left-out elements before the listed element `i` (after the last one when `i` is
// Count()), as {"$absent": n}.
void AppendLeftOut(std::string& out, const StreamView& view, std::size_t i) {
    // Only an array whose listed elements are fewer than its Positions has gaps. PositionOf maps a
    // listed index to its slot.
    if (view.Kind() != StreamKind::Array || view.Count() == view.Positions()) return;
    const std::uint64_t from = i == 0 ? 0 : view.PositionOf(i - 1) + 1;
    // Worked example with 10 positions and elements listed at slots 2 and 5. i=0 gives 0..2, i=1
    // gives 3..5, and i=Count gives 6..10, so the marks are {"$absent":2}, 2 and 4.
    const std::uint64_t to = i == view.Count() ? view.Positions() : view.PositionOf(i);
    if (to == from) return;
    // A comma is needed only if something precedes the run. A run starting at slot 0 opens the
    // list.
    if (from) out.push_back(',');
    out.append("{\"$absent\":").append(std::to_string(to - from)).push_back('}');
}

// The entry's separator and key, up to where its value goes.
void AppendEntryStart(std::string& out, const StreamView& view, std::size_t i) {
    AppendLeftOut(out, view, i);
    // For arrays the comma depends on the element's slot, not its index. The element at slot 0 is
    // first in the list. An element after a gap follows the $absent mark, which was written
    // without a trailing comma.
    if (view.Kind() == StreamKind::Array ? view.PositionOf(i) > 0 : i > 0) out.push_back(',');
    // An object entry becomes "key": value. A bag entry becomes a two-item list [key, value],
    // which AppendEntryEnd closes. Array elements carry no key.
    if (view.Kind() == StreamKind::Object) {
        AppendJsonString(out, view.KeyAt(i));
        out.push_back(':');
    } else if (view.Kind() == StreamKind::Bag) {
        out.push_back('[');
        AppendJsonString(out, view.KeyAt(i));
        out.push_back(',');
    }
}

// Must follow every value that AppendEntryStart began. Only a bag's [key, value] pair needs
// closing.
void AppendEntryEnd(std::string& out, const StreamView& view) {
    if (view.Kind() == StreamKind::Bag) out.push_back(']');
}

// Opens the document object and leaves it open for the "streams" or "root" field that follows.
// typeName is the root Stream's ClassName.
void AppendFileFields(std::string& out, const Input& input, std::string_view typeName) {
    out.append("{\"format\":\"replicor-json\",\"version\":1,\"file\":");
    AppendJsonString(out, input.name);
    out.append(",\"size\":").append(std::to_string(input.bytes.size()));
    out.append(",\"typeName\":");
    AppendJsonString(out, typeName);
}

// Relies on nodes being in CollectStreams order: the root first, then each nested Stream in the
// order its parent's entries list it. This loop visits Streams and entries in that same order, so
// the single counter `child` stays in step with every nested value it meets.
void DumpFlat(const Input& input, const std::vector<StreamNode>& nodes, Output& output,
              Progress& progress) {
    std::string& out = output.Buffer();
    std::size_t done = 0;
    // A Stream's id is its place among the Streams that are not references.
    std::vector<std::uint32_t> ids(nodes.size());
    // Worked example: kinds [Object, Reference, Array, Object] give ids [0,1,1,2]. Ids stay dense
    // over the printed Streams, and a reference's slot is never read as an id.
    for (std::uint32_t n = 0, id = 0; n < nodes.size(); ++n) {
        ids[n] = id;
        if (nodes[n].kind != StreamKind::Reference) ++id;
    }
    // Advances once per nested value, reference or not. If it drifted from CollectStreams' order,
    // entries would point at the wrong Streams.
    std::size_t child = 1;  // the node of the next nested Stream met
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (nodes[n].kind == StreamKind::Reference) continue;
        StreamView view(nodes[n].bytes);
        if (n == 0) {
            AppendFileFields(out, input, view.ClassName());
            out.append(",\"streams\":[\n{\"id\":0,");
        } else {
            // Each later Stream names its parent's id and the key under which the parent holds it.
            out.append(",\n{\"id\":").append(std::to_string(ids[n]));
            out.append(",\"parent\":").append(std::to_string(ids[nodes[n].parent]));
            out.append(",\"key\":");
            AppendJsonString(out, nodes[n].key);
            out.push_back(',');
        }
        AppendHead(out, view);
        for (std::size_t i = 0; i < view.Count(); ++i) {
            AppendEntryStart(out, view, i);
            const bag::ValueView& value = view.ValueAt(i);
            std::span<const std::uint8_t> nested;
            if (IsNestedStream(view.Source(), value, nested)) {
                const StreamNode& node = nodes[child];
                if (node.kind == StreamKind::Reference) {
                    // A reference prints the object number it refers to, not a stream id.
                    out.append("{\"$ref\":").append(std::to_string(node.number));
                } else {
                    out.append("{\"$stream\":").append(std::to_string(ids[child]));
                }
                out.push_back('}');
                ++child;
            } else {
                AppendJsonFormValue(out, view.Source(), value, InDoubleArray(view));
                // Progress counts the key and value bytes of plain values only. A nested Stream's
                // bytes are counted when its own entries are printed.
                done += value.length + value.keyLength;
            }
            AppendEntryEnd(out, view);
            output.MaybeFlush();
            progress.Update(done);
        }
        // The gap after the last listed element, up to Positions.
        AppendLeftOut(out, view, view.Count());
        AppendTail(out, view);
    }
    // Closes the streams list and the document object.
    out.append("\n]}\n");
}

// Walks depth-first with an explicit stack of Frames, each holding a view and the index of its
// next entry. Every nested Stream is printed in place inside {"$stream":{...}}. This form needs no
// node list.
void DumpNested(const Input& input, Output& output, Progress& progress) {
    std::string& out = output.Buffer();
    struct Frame {
        StreamView view;
        std::size_t next = 0;
    };
    std::vector<Frame> frames;
    frames.push_back(Frame{StreamView(input.bytes.Span())});
    AppendFileFields(out, input, frames.back().view.ClassName());
    out.append(",\"root\":{");
    AppendHead(out, frames.back().view);
    while (!frames.empty()) {
        Frame& frame = frames.back();
        // All entries are done, so the trailing gap is written and the Stream is closed and
        // popped. The parent's entry, left open when the child was pushed, is then finished.
        if (frame.next == frame.view.Count()) {
            AppendLeftOut(out, frame.view, frame.next);
            AppendTail(out, frame.view);
            frames.pop_back();
            if (!frames.empty()) {
                out.push_back('}');  // the {"$stream": ...} around it
                AppendEntryEnd(out, frames.back().view);
            }
            continue;
        }
        // `next` is advanced before any push below, because push_back may reallocate the stack and
        // `frame` would then dangle.
        const std::size_t i = frame.next++;
        AppendEntryStart(out, frame.view, i);
        const bag::ValueView& value = frame.view.ValueAt(i);
        // The value's absolute file offset: where the view's document starts in the file, plus the
        // value's offset within it.
        progress.Update(OffsetIn(input.bytes.Span(), frame.view.Source().Document()) +
                        value.offset);
        std::span<const std::uint8_t> nested;
        if (IsNestedStream(frame.view.Source(), value, nested)) {
            StreamView child(nested);
            if (child.Kind() == StreamKind::Reference) {
                out.append("{\"$ref\":").append(std::to_string(child.Number())).push_back('}');
                AppendEntryEnd(out, frame.view);
            } else {
                // The parent's entry stays open until this child's frame is popped.
                out.append("{\"$stream\":{");
                frames.push_back(Frame{std::move(child)});  // `frame` is not used past this
                AppendHead(out, frames.back().view);
            }
        } else {
            AppendJsonFormValue(out, frame.view.Source(), value, InDoubleArray(frame.view));
            AppendEntryEnd(out, frame.view);
        }
        output.MaybeFlush();
    }
    // AppendTail has already closed the root Stream's object; this closes the document.
    out.append("}\n");
}

}  // namespace

// Checks the input, then collects every nested Stream in non-strict mode. The first problem is
// reported with its path and absolute byte offset, and nothing is printed in that case.
int DumpJson(const Input& input, bool nested, Output& output) {
    int code = ExitOk;
    if (!CheckIsStream(input, code)) return code;
    // Every nested Stream is checked before anything is printed, so a damaged file gives an
    // error and no half document.
    std::vector<StreamNode> nodes;
    if (auto problem = CollectStreams(input.bytes.Span(), false, nodes)) {
        return Fail(ExitNotAStream, input.name + ": " + problem->path + ": " + problem->reason +
                                        " (at byte " + std::to_string(problem->offset) + ")");
    }
    Progress progress("dump", input.bytes.size());
    if (nested) {
        // The nested form walks the bytes itself, so the node list is released before dumping.
        nodes.clear();
        nodes.shrink_to_fit();
        DumpNested(input, output, progress);
    } else {
        DumpFlat(input, nodes, output, progress);
    }
    output.Flush();
    // Flushes C stdio's stdout too before returning the exit code.
    std::fflush(stdout);
    return ExitOk;
}

}  // namespace replicor::tool
