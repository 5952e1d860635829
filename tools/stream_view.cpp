/*
 * Loads one Stream document and classifies it from the Long @SF# descriptor that must be its first
 * entry: object, Nothing, reference or array. Whenever any check fails, it falls back to a plain
 * bag with a reason. An array also loads its @AE# element bag and checks the element keys against
 * the bounds, either densely or with left-out positions. Later listing then reads keys, values and
 * positions through Source. The summary and path functions build the one-line texts the commands
 * print.
 */
#include "stream_view.hpp"

#include <algorithm>  // std::sort for repeated keys
#include <charconv>   // element keys

#include "replicor/error.hpp"
#include "replicor/var_type.hpp"
#include "tool_commands.hpp"
#include "value_text.hpp"
#include "walk/path_text.hpp"

namespace replicor::tool {
namespace {

// Version 1 with kind 16 (object). 529 adds the empty flag 512 for Nothing, and 49 is version 1
// with kind 48 (reference).
constexpr std::int32_t ObjectDescriptor = 17;
constexpr std::int32_t NothingDescriptor = 529;
constexpr std::int32_t ReferenceDescriptor = 49;
// The most elements (present or left out) an array with left-out elements may have: the JSON
// form counts them with numbers that every JSON reader must read exactly.
constexpr std::uint64_t MaxPositions = std::uint64_t{1} << 53;

// Reads the number after "at offset " in a loader's reason, so "... at offset 40" gives 40. With
// no marker, or no digits after it, there is no offset.
std::optional<std::size_t> OffsetNamed(const std::string& reason) {
    const std::string marker = "at offset ";
    const std::size_t at = reason.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::size_t offset = 0;
    const char* first = reason.data() + at + marker.size();
    auto r = std::from_chars(first, reason.data() + reason.size(), offset);
    if (r.ec != std::errc()) return std::nullopt;
    return offset;
}

// Besides the String type, the value's first encoded byte must carry 3 in its top three bits. A
// String stored any other way fails, and the object Stream is then listed as a bag.
bool IsText(const bag::BagReader& reader, const bag::ValueView& value) {
    return value.type == vt::String && (reader.Document()[value.offset] >> 5) == 3;
}

}  // namespace

DamagedDocument::DamagedDocument(std::span<const std::uint8_t> doc, const std::string& reason)
    : std::runtime_error(reason), document(doc), offset(OffsetNamed(reason)) {}

// Out-of-memory is rethrown unchanged. Every other loader Error becomes a DamagedDocument carrying
// the bytes and the failure text.
bag::BagReader LoadDocument(std::span<const std::uint8_t> document) {
    try {
        return bag::BagReader(document);
    } catch (const Error& e) {
        if (e.Number() == errnum::OutOfMemory) throw;
        throw DamagedDocument(document, FailureText(e));
    }
}

StreamView::StreamView(std::span<const std::uint8_t> document) : m_reader(LoadDocument(document)) {
    Classify();
}

// Each failing check sets m_bagReason and returns, leaving kind Bag, m_first 0 and m_count as the
// whole entry count. A bag therefore lists every entry, @SF# included.
void StreamView::Classify() {
    const std::size_t count = m_reader.Count();
    m_count = count;
    if (count == 0 || m_reader.KeyAt(0) != "@SF#" || m_reader.ValueAt(0).type != vt::Long) {
        m_bagReason = "it has no StreamDescriptor";
        return;
    }
    m_hasDescriptor = true;
    m_descriptor = *m_reader.LongValue(m_reader.ValueAt(0));
    if ((m_descriptor & 15) != 1) {
        m_bagReason = "its FormatVersion is " + std::to_string(m_descriptor & 15) + ", not 1";
        return;
    }
    if (m_descriptor == NothingDescriptor) {
        if (count != 1) {
            m_bagReason = "a Nothing Stream with entries";
            return;
        }
        m_kind = StreamKind::Nothing;
        m_count = 0;
        return;
    }
    if (m_descriptor == ObjectDescriptor) {
        if (count < 2 || m_reader.KeyAt(1) != "@OT#" || !IsText(m_reader, m_reader.ValueAt(1))) {
            m_bagReason = "an object Stream without its class name";
            return;
        }
        // Properties start after @OT#, and after @ID# when it comes next.
        std::size_t first = 2;
        if (count > 2 && m_reader.KeyAt(2) == "@ID#") {
            if (m_reader.ValueAt(2).type != vt::Long) {
                m_bagReason = "an object Stream whose number (@ID#) is not a Long";
                return;
            }
            m_hasNumber = true;
            m_number = *m_reader.LongValue(m_reader.ValueAt(2));
            first = 3;
        }
        // A JSON object cannot hold a key twice, so a bag that does is listed as entries.
        std::vector<std::string_view> keys;
        // A sorted copy turns any repeat into two equal neighbours, found in n log n time.
        keys.reserve(count - first);
        for (std::size_t i = first; i < count; ++i)
            keys.push_back(m_reader.KeyAt(i));
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
            m_bagReason = "an object Stream that repeats a property";
            return;
        }
        m_kind = StreamKind::Object;
        m_className = *m_reader.TextView(m_reader.ValueAt(1));
        m_first = first;
        m_count = count - first;
        return;
    }
    // Every descriptor of kind 48 ends here. One with other bits set becomes a bag, never another
    // kind.
    if ((m_descriptor & 0xF0) == 48) {
        if (m_descriptor != ReferenceDescriptor) {
            m_bagReason = "a reference Stream with unknown descriptor bits";
        } else if (count != 2 || m_reader.KeyAt(1) != "@RF#") {
            m_bagReason = "a reference Stream whose keys are not exactly @SF# and @RF#";
        } else if (m_reader.ValueAt(1).type != vt::Long) {
            m_bagReason = "a reference Stream whose @RF# is not a Long";
        } else {
            m_kind = StreamKind::Reference;
            m_hasNumber = true;
            m_number = *m_reader.LongValue(m_reader.ValueAt(1));
            m_count = 0;
        }
        return;
    }
    if ((m_descriptor & 0xF0) == 32) {
        if (ClassifyArray()) {
            m_kind = StreamKind::Array;
            return;
        }
        // A failed array check may already have filled bounds, the element reader and positions.
        // Clearing them makes Source, KeyAt and PositionOf fall back to the document's own
        // entries.
        m_bounds.clear();
        m_elements.reset();
        m_present.clear();
        m_positions = 0;
        return;
    }
    m_bagReason = "its StreamKind is " + std::to_string(m_descriptor & 0xF0);
}

// Rebuilds the only descriptor accepted for the dimension count and element type read from it:
// version 1, kind 32, and the empty flag exactly when there are no dimensions. Any other set bit
// rejects the array. An allocated array of n dimensions has 2n+2 entries: @SF#, then D1 and G1
// through Dn and Gn, then @AE#.
bool StreamView::ClassifyArray() {
    const int dims = (m_descriptor >> 16) & 15;
    // Shifted as unsigned so the top byte comes out without sign extension.
    m_elementVarType = static_cast<int>(static_cast<std::uint32_t>(m_descriptor) >> 24);
    const std::int32_t expected =
        1 | 32 | (dims << 16) | (dims == 0 ? 0x200 : 0) |
        static_cast<std::int32_t>(static_cast<std::uint32_t>(m_elementVarType) << 24);
    if (m_descriptor != expected) {
        m_bagReason = "an array Stream with unknown descriptor bits";
        return false;
    }
    const std::size_t count = m_reader.Count();
    if (dims == 0) {
        if (count != 1) {
            m_bagReason = "an unallocated array Stream with entries";
            return false;
        }
        m_count = 0;
        return true;
    }
    if (count != static_cast<std::size_t>(2 * dims + 2)) {
        m_bagReason = "an array Stream without its bounds and elements";
        return false;
    }
    std::uint64_t elements = 1;
    m_positions = 1;
    for (int d = 0; d < dims; ++d) {
        const auto& lower = m_reader.ValueAt(1 + 2 * d);
        const auto& upper = m_reader.ValueAt(2 + 2 * d);
        const std::string suffix = std::to_string(d + 1);
        if (m_reader.KeyAt(1 + 2 * d) != "D" + suffix ||
            m_reader.KeyAt(2 + 2 * d) != "G" + suffix || lower.type != vt::Long ||
            upper.type != vt::Long) {
            m_bagReason = "an array Stream without its bounds and elements";
            return false;
        }
        const std::int32_t l = *m_reader.LongValue(lower), u = *m_reader.LongValue(upper);
        // An upper bound one below the lower is allowed and gives an empty dimension: 0 To -1 has
        // extent 0. The 64-bit arithmetic keeps extents of the full Long range from overflowing.
        if (static_cast<std::int64_t>(u) < static_cast<std::int64_t>(l) - 1) {
            m_bagReason = "an array Stream with an upper bound below its lower bound";
            return false;
        }
        m_bounds.emplace_back(l, u);
        const auto extent = static_cast<std::uint64_t>(static_cast<std::int64_t>(u) - l + 1);
        elements *= extent;
        // Clamped to one more than the document's size so the product cannot overflow. A later
        // extent of 0 still brings it back to 0.
        if (elements > m_reader.Document().size()) elements = m_reader.Document().size() + 1;
        // Saturates at 2^53 + 1, which ClassifyLeftOutElements rejects. For example, 2^30 by 2^30
        // saturates.
        m_positions = extent != 0 && m_positions > MaxPositions / extent ? MaxPositions + 1
                                                                         : m_positions * extent;
    }
    std::span<const std::uint8_t> bag;
    if (m_reader.KeyAt(count - 1) != "@AE#" ||
        !IsNestedStream(m_reader, m_reader.ValueAt(count - 1), bag)) {
        m_bagReason = "an array Stream without its bounds and elements";
        return false;
    }
    // A damaged element bag throws DamagedDocument out of the constructor rather than turning the
    // view into a bag.
    m_elements.emplace(LoadDocument(bag));
    if (m_elements->Count() < elements &&
        (m_elementVarType == vt::Object || m_elementVarType == vt::Variant))
        return ClassifyLeftOutElements();
    if (m_elements->Count() != elements) {
        m_bagReason = "an array Stream whose elements do not match its bounds";
        return false;
    }
    // The keys must be the indices in row order, last index fastest.
    std::vector<std::int32_t> index;
    for (const auto& b : m_bounds)
        index.push_back(b.first);
    std::string key;
    // Steps an odometer over the indices. Bounds (0 To 1, 1 To 2) require "0.1", "0.2", "1.1",
    // "1.2" in that order. The last index rises first; at its upper bound it returns to its lower
    // bound and the carry moves left.
    for (std::size_t i = 0; i < elements; ++i) {
        key.clear();
        for (std::size_t d = 0; d < index.size(); ++d) {
            if (d) key.push_back('.');
            // Twelve characters hold any Long in decimal, sign included.
            char buffer[12];
            auto r = std::to_chars(buffer, buffer + sizeof buffer, index[d]);
            key.append(buffer, r.ptr);
        }
        if (m_elements->KeyAt(i) != key) {
            m_bagReason = "an array Stream whose elements do not match its bounds";
            return false;
        }
        for (std::size_t d = index.size(); d-- > 0;) {
            if (index[d] < m_bounds[d].second) {
                ++index[d];
                break;
            }
            index[d] = m_bounds[d].first;
        }
    }
    m_count = elements;
    return true;
}

// An array whose element objects were left out lists fewer keys than it has elements: the keys
// must still be indices within the bounds, in row order. Each key is read rather than every
// position listed, so that the work follows the entries, not the bounds.
bool StreamView::ClassifyLeftOutElements() {
    // Within this limit, every computed position stays below 2^53, so the arithmetic cannot
    // overflow.
    if (m_positions > MaxPositions) {
        m_bagReason = "an array Stream with left-out elements and more than 2^53 elements";
        return false;
    }
    const std::size_t count = m_elements->Count();
    m_present.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view key = m_elements->KeyAt(i);
        std::uint64_t position = 0;
        std::size_t at = 0;
        bool ok = true;
        // Reads one '.'-separated index per dimension into a row-order position. With bounds (1 To
        // 2, 0 To 2), "2.1" gives (2 - 1) * 3 + 1 = 4.
        for (std::size_t d = 0; d < m_bounds.size() && ok; ++d) {
            if (d) ok = at < key.size() && key[at++] == '.';
            std::int32_t index = 0;
            const char* first = key.data() + at;
            auto r = std::from_chars(first, key.data() + key.size(), index);
            // Only the text the writer gives an index reads as one: no plus, no leading zero.
            char canonical[12];
            auto w = std::to_chars(canonical, canonical + sizeof canonical, index);
            ok = ok && r.ec == std::errc() &&
                 std::string_view(first, static_cast<std::size_t>(r.ptr - first)) ==
                     std::string_view(canonical, static_cast<std::size_t>(w.ptr - canonical)) &&
                 index >= m_bounds[d].first && index <= m_bounds[d].second;
            // After a failed parse r.ptr is first, so at stays put and ok is already false.
            at = static_cast<std::size_t>(r.ptr - key.data());
            const auto extent = static_cast<std::uint64_t>(
                static_cast<std::int64_t>(m_bounds[d].second) - m_bounds[d].first + 1);
            position =
                position * extent +
                static_cast<std::uint64_t>(static_cast<std::int64_t>(index) - m_bounds[d].first);
        }
        // Trailing text, or a position not above the previous one (a repeat or a key out of row
        // order), rejects the whole array.
        if (!ok || at != key.size() || (i > 0 && position <= m_present.back())) {
            m_bagReason = "an array Stream whose elements do not match its bounds";
            return false;
        }
        // This strictly increasing list is what PositionOf returns and what diff merges on.
        m_present.push_back(position);
    }
    m_count = count;
    return true;
}

void AppendStreamSummary(std::string& out, const StreamView& view) {
    switch (view.Kind()) {
        case StreamKind::Object:
            out.append("object stream ").append(view.ClassName());
            if (view.HasNumber())
                out.append(" (object ").append(std::to_string(view.Number())) += ')';
            return;
        case StreamKind::Reference:
            out.append("reference to object ").append(std::to_string(view.Number()));
            return;
        case StreamKind::Nothing:
            out.append("object stream, Nothing");
            return;
        case StreamKind::Array: {
            std::string_view name = VarTypeName(static_cast<VarType>(view.ElementVarType()));
            out.append("array stream of ").append(name);
            if (view.Bounds().empty()) {
                out.append(", unallocated");
                return;
            }
            out.append(" (");
            for (std::size_t d = 0; d < view.Bounds().size(); ++d) {
                if (d) out.append(", ");
                out.append(std::to_string(view.Bounds()[d].first)).append(" To ");
                out.append(std::to_string(view.Bounds()[d].second));
            }
            out.push_back(')');
            // A dense array lists every position, so only left-out elements make Positions exceed
            // Count.
            if (view.Count() < view.Positions())
                out.append(", ").append(std::to_string(view.Positions() - view.Count())) +=
                    " left out";
            return;
        }
        case StreamKind::Bag:
            out.append("bag (").append(view.BagReason()).push_back(')');
            return;
    }
}

// Follows parent links from index up to node 0, which ends the walk without being added. It then
// appends the keys from the root down. An element key is appended even when empty.
std::string EntryPath(const std::vector<StreamNode>& nodes, std::size_t index,
                      std::string_view rootName, std::string_view key, bool inArray) {
    std::vector<std::size_t> chain;
    for (std::size_t i = index; i != 0; i = nodes[i].parent)
        chain.push_back(i);
    // The library's path syntax, so that `diff` and Replicor::Compare name a place alike.
    std::string path(rootName);
    for (std::size_t i = chain.size(); i-- > 0;)
        AppendPathPart(path, nodes[chain[i]].key, nodes[chain[i]].parentIsArray);
    if (!key.empty() || inArray) AppendPathPart(path, key, inArray);
    return path;
}

// The node's own path, with no entry key after it.
std::string NodePath(const std::vector<StreamNode>& nodes, std::size_t index,
                     std::string_view rootName) {
    return EntryPath(nodes, index, rootName, {}, false);
}

}  // namespace replicor::tool
