// `diff`: the property-level differences between two Streams, one line each, walking both
// breadth-first in step so that any depth is compared without recursion.

#include <cstdio>         // output
#include <cstring>        // std::memcmp of encodings
#include <unordered_map>  // keys of the second Stream

#include "stream_check.hpp"
#include "tool_commands.hpp"
#include "value_text.hpp"

namespace replicor::tool {
namespace {

// Decides whether two Streams can be compared entry by entry. Kinds must match, objects need the
// same class name, arrays the same element type and identical bounds, and references the same
// target. Nothing and bag views always match here, so two bags with different reasons still have
// their entries compared.
bool SameShape(const StreamView& a, const StreamView& b) {
    if (a.Kind() != b.Kind()) return false;
    switch (a.Kind()) {
        case StreamKind::Object:
            return a.ClassName() == b.ClassName();
        case StreamKind::Array:
            return a.ElementVarType() == b.ElementVarType() && a.Bounds() == b.Bounds();
        case StreamKind::Reference:
            return a.Number() == b.Number();
        default:
            return true;
    }
}

// The raw encoded bytes of listed entry i, taken from the reader that holds the entries (the
// element bag for an array). Two plain values count as equal only when these bytes are identical.
std::span<const std::uint8_t> Encoding(const StreamView& view, std::size_t i) {
    const bag::ValueView& v = view.ValueAt(i);
    return view.Source().Document().subspan(v.offset, v.length);
}

// Walks both Streams in step. m_nodes and m_other always have the same length, and index n of each
// is one pair to compare. Run reads them by index while Compare appends to them, so nested pairs
// are visited breadth-first after their parents.
class Comparer {
  public:
    // Both roots form pair 0. Their path fields keep their defaults because the root's path is
    // only m_rootName.
    Comparer(const Input& a, const Input& b, Output& output) : m_output(output) {
        m_nodes.push_back(StreamNode{.bytes = a.bytes.Span()});
        m_other.push_back(b.bytes.Span());
    }

    std::size_t Run() {
        for (std::size_t n = 0; n < m_nodes.size(); ++n) {
            StreamView a(m_nodes[n].bytes);
            StreamView b(m_other[n]);
            if (n == 0) m_rootName = a.Kind() == StreamKind::Object ? a.ClassName() : "(root)";
            // A change of kind, class, element type, bounds or target is one summary line for the
            // node, and its entries are skipped. The exception is an array that only changed size,
            // whose elements are still matched.
            if (!SameShape(a, b)) {
                std::string& out = Line(n, {}, false);
                AppendStreamSummary(out, a);
                out.append(" -> ");
                AppendStreamSummary(out, b);
                out.push_back('\n');
                if (Resized(a, b)) CompareResized(n, a, b);
                m_output.MaybeFlush();
                continue;
            }
            // Objects numbered differently still have their properties compared.
            if (a.Kind() == StreamKind::Object &&
                (a.HasNumber() != b.HasNumber() || a.Number() != b.Number())) {
                std::string& out = Line(n, {}, false);
                AppendStreamSummary(out, a);
                out.append(" -> ");
                AppendStreamSummary(out, b);
                out.push_back('\n');
            }
            CompareEntries(n, a, b);
            m_output.MaybeFlush();
        }
        return m_count;
    }

  private:
    // Starts one difference line in the shared buffer and counts it. A node-level line (empty key,
    // not an element) gets the node's own path, and an entry gets that path plus its key. The
    // caller appends both values and the newline.
    std::string& Line(std::size_t node, std::string_view key, bool element) {
        ++m_count;
        std::string& out = m_output.Buffer();
        out.append(key.empty() && !element ? NodePath(m_nodes, node, m_rootName)
                                           : EntryPath(m_nodes, node, m_rootName, key, element));
        out.append(": ");
        return out;
    }

    void AppendValue(std::string& out, const StreamView& view, std::size_t i) {
        std::span<const std::uint8_t> nested;
        if (IsNestedStream(view.Source(), view.ValueAt(i), nested)) {
            AppendStreamSummary(out, StreamView(nested));
        } else {
            AppendJsonValue(out, view.Source(), view.ValueAt(i));
        }
    }

    // When both entries hold nested Streams, the pair is queued as a new node under a's key, and
    // Run compares it later, so no line is written yet. Otherwise a line is written unless both
    // are plain values with identical encodings. A nested Stream against a plain value is
    // therefore always a difference.
    void Compare(std::size_t n, const StreamView& a, std::size_t i, const StreamView& b,
                 std::size_t j, bool element) {
        std::span<const std::uint8_t> na, nb;
        const bool nestedA = IsNestedStream(a.Source(), a.ValueAt(i), na);
        const bool nestedB = IsNestedStream(b.Source(), b.ValueAt(j), nb);
        if (nestedA && nestedB) {
            m_nodes.push_back(StreamNode{.bytes = na,
                                         .parent = static_cast<std::uint32_t>(n),
                                         .depth = 0,
                                         .key = a.KeyAt(i),
                                         .parentIsArray = element});
            m_other.push_back(nb);
            return;
        }
        auto ea = Encoding(a, i), eb = Encoding(b, j);
        if (!nestedA && !nestedB && ea.size() == eb.size() &&
            std::memcmp(ea.data(), eb.data(), ea.size()) == 0)
            return;
        std::string& out = Line(n, a.KeyAt(i), element);
        AppendValue(out, a, i);
        out.append(" -> ");
        AppendValue(out, b, j);
        out.push_back('\n');
    }

    // An array whose bounds changed still has the elements at the indices both sides hold
    // compared; the rest are listed as removed, then as added.
    static bool Resized(const StreamView& a, const StreamView& b) {
        // True only for two arrays of one element type that have the same number of dimensions, or
        // where one side is unallocated. Arrays whose dimension counts differ are reported by
        // their summary alone.
        return a.Kind() == StreamKind::Array && b.Kind() == StreamKind::Array &&
               a.ElementVarType() == b.ElementVarType() &&
               (a.Bounds().size() == b.Bounds().size() || a.Bounds().empty() || b.Bounds().empty());
    }

    // Matches elements by key. For 0 To 2 against 1 To 3, "1" and "2" are compared, "0" is listed
    // as removed and "3" as added. Removed lines follow all matched comparisons, and added lines
    // come last.
    void CompareResized(std::size_t n, const StreamView& a, const StreamView& b) {
        // An element's key is its index text, the same on both sides for the same index.
        std::unordered_map<std::string_view, std::size_t> keysOfB;
        keysOfB.reserve(b.Count());
        for (std::size_t j = 0; j < b.Count(); ++j)
            keysOfB.emplace(b.KeyAt(j), j);
        std::vector<bool> matched(b.Count(), false);
        std::vector<std::size_t> removed;
        for (std::size_t i = 0; i < a.Count(); ++i) {
            auto found = keysOfB.find(a.KeyAt(i));
            if (found == keysOfB.end()) {
                removed.push_back(i);
                continue;
            }
            matched[found->second] = true;
            Compare(n, a, i, b, found->second, true);
        }
        for (std::size_t i : removed) {
            std::string& out = Line(n, a.KeyAt(i), true);
            AppendValue(out, a, i);
            out.append(" -> (absent)\n");
        }
        for (std::size_t j = 0; j < b.Count(); ++j) {
            if (matched[j]) continue;
            std::string& out = Line(n, b.KeyAt(j), true);
            out.append("(absent) -> ");
            AppendValue(out, b, j);
            out.push_back('\n');
        }
    }

    void CompareEntries(std::size_t n, const StreamView& a, const StreamView& b) {
        if (a.Kind() == StreamKind::Array) {
            // Elements are matched by their place; one left out on one side only is a difference.
            std::size_t i = 0, j = 0;
            // Merges two ascending position lists, which refer to the same indices because the
            // bounds are equal here. An exhausted side reads as UINT64_MAX, so the other side's
            // rest falls into the unequal branches. With positions 0,2 against 0,1,2, position 0
            // is compared, 1 is listed as added, then 2 is compared.
            while (i < a.Count() || j < b.Count()) {
                const std::uint64_t pa = i < a.Count() ? a.PositionOf(i) : UINT64_MAX;
                const std::uint64_t pb = j < b.Count() ? b.PositionOf(j) : UINT64_MAX;
                if (pa == pb) {
                    Compare(n, a, i++, b, j++, true);
                } else if (pa < pb) {
                    std::string& out = Line(n, a.KeyAt(i), true);
                    AppendValue(out, a, i++);
                    out.append(" -> (absent)\n");
                } else {
                    std::string& out = Line(n, b.KeyAt(j), true);
                    out.append("(absent) -> ");
                    AppendValue(out, b, j++);
                    out.push_back('\n');
                }
            }
            return;
        }
        // Entries in the same place with the same key are matched without a lookup.
        std::unordered_map<std::string_view, std::size_t> keysOfB;
        // seen marks b's entries already paired so that none is used twice. An entry of a whose
        // key is found only at an already paired place is listed as removed.
        std::vector<bool> seen(b.Count(), false);
        for (std::size_t i = 0; i < a.Count(); ++i) {
            std::size_t j = i;
            if (j >= b.Count() || b.KeyAt(j) != a.KeyAt(i)) {
                // The map is built only on the first mismatch, scanning backwards so that a
                // repeated key maps to its first place.
                if (keysOfB.empty())
                    for (std::size_t k = b.Count(); k-- > 0;)
                        keysOfB[b.KeyAt(k)] = k;
                auto found = keysOfB.find(a.KeyAt(i));
                if (found == keysOfB.end() || seen[found->second]) {
                    std::string& out = Line(n, a.KeyAt(i), false);
                    AppendValue(out, a, i);
                    out.append(" -> (absent)\n");
                    continue;
                }
                j = found->second;
            }
            seen[j] = true;
            Compare(n, a, i, b, j, false);
        }
        for (std::size_t j = 0; j < b.Count(); ++j) {
            if (seen[j]) continue;
            std::string& out = Line(n, b.KeyAt(j), false);
            out.append("(absent) -> ");
            AppendValue(out, b, j);
            out.push_back('\n');
        }
    }

    Output& m_output;
    std::vector<StreamNode> m_nodes;  // the first Stream's side, with the paths
    // b's Stream for the node at the same index of m_nodes.
    std::vector<std::span<const std::uint8_t>> m_other;
    std::string m_rootName;
    // Difference lines written; Run returns this count.
    std::size_t m_count = 0;
};

}  // namespace

// Every document inside both inputs must load before any line is written. A failure names the
// input, the property path and the byte offset, and no comparison runs. The exit code then tells
// only whether any difference was found.
int DiffStreams(const Input& a, const Input& b) {
    int code = ExitOk;
    if (!CheckIsStream(a, code) || !CheckIsStream(b, code)) return code;
    for (const Input* input : {&a, &b}) {
        std::vector<StreamNode> nodes;
        if (auto problem = CollectStreams(input->bytes.Span(), false, nodes)) {
            return Fail(ExitNotAStream, input->name + ": " + problem->path + ": " +
                                            problem->reason + " (at byte " +
                                            std::to_string(problem->offset) + ")");
        }
    }
    Output output;
    const std::size_t differences = Comparer(a, b, output).Run();
    output.Flush();
    std::fflush(stdout);
    return differences == 0 ? ExitOk : ExitDiffer;
}

}  // namespace replicor::tool
