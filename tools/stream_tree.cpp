/*
 * Reads a Stream bag by bag and reports it to a StreamVisitor: BeginBag with the header decoded
 * from the descriptor, one Entry per stored entry, then EndBag. An entry whose bytes load as a bag
 * is reported first and walked right after it, so the visitor sees a depth-first, pre-order
 * listing. Other byte arrays become a hex preview, and other values become their text.
 */
#include "stream_tree.hpp"

#include <cstdio>  // std::snprintf for byte previews

#include "bag/bag_reader.hpp"
#include "replicor/change_type.hpp"
#include "replicor/safe_array.hpp"
#include "walk/deep_stack.hpp"

namespace replicor::tool {
namespace {

// At most this many bytes are shown. 40 bytes give 64 hex digits followed by "...".
constexpr std::size_t PreviewBytes = 32;

std::string HexPreview(std::span<const std::uint8_t> bytes) {
    std::string text;
    char hex[4];
    for (std::size_t i = 0; i < bytes.size() && i < PreviewBytes; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    if (bytes.size() > PreviewBytes) text += "...";
    return text;
}

// Looks for @SF# anywhere in the bag. Without a Long there, the bag is "elements" when it sits
// under @AE#, and "bag" otherwise. The descriptor splits into version (low 4 bits), empty flag,
// dimension count (bits 16 to 19) and element type (top byte). Kind 16 is an object and 32 an
// array; any other kind, a reference included, reads as "bag".
BagHeader ReadHeader(bag::BagReader& reader, bool isElementBag) {
    BagHeader h;
    auto sf = reader.Find("@SF#");
    std::optional<std::int32_t> descriptor;
    if (sf) descriptor = reader.LongValue(*sf);
    if (!descriptor) {
        h.kind = isElementBag ? "elements" : "bag";
        return h;
    }
    std::int32_t d = *descriptor;
    h.hasDescriptor = true;
    h.descriptor = d;
    h.formatVersion = d & 15;
    h.emptyFlag = (d & 512) != 0;
    h.dimensionCount = (d & 0x000F0000) >> 16;
    h.elementVarType = d >> 24;
    int kind = d & 240;
    h.kind = kind == 16 ? "object" : kind == 32 ? "array" : "bag";
    if (kind == 32) {
        // Bounds of up to five dimensions are read from D<n> and G<n>. A missing or non-Long bound
        // reads as 0.
        for (int dim = 1; dim <= h.dimensionCount && dim <= 5; ++dim) {
            std::string suffix = std::to_string(dim);
            std::int32_t lower = 0, upper = 0;
            if (auto v = reader.Find("D" + suffix)) lower = reader.LongValue(*v).value_or(0);
            if (auto v = reader.Find("G" + suffix)) upper = reader.LongValue(*v).value_or(0);
            h.bounds.emplace_back(lower, upper);
        }
    }
    return h;
}

class Walker {
  public:
    explicit Walker(StreamVisitor& visitor) : m_visitor(visitor) {}

    void Walk(std::span<const std::uint8_t> bytes, bool isElementBag) {
        DepthGuard level(m_depth);
        bag::BagReader reader(bytes);
        m_visitor.BeginBag(ReadHeader(reader, isElementBag), m_depth);
        for (std::size_t i = 0; i < reader.Count(); ++i) {
            const bag::ValueView& value = reader.ValueAt(i);
            EntryInfo entry;
            entry.key = std::string(reader.KeyAt(i));
            entry.type = std::string(VarTypeName(value.type));
            std::span<const std::uint8_t> nested;
            if (auto bytesView = reader.BytesView(value)) {
                nested = *bytesView;
                entry.nested = bag::BagReader::CanLoad(nested);
                if (!entry.nested) {
                    entry.value = HexPreview(nested);
                    entry.value.append(" (")
                        .append(std::to_string(nested.size()))
                        .append(" bytes)");
                }
            } else {
                Variant v = reader.Decode(value);
                entry.isString = v.Holds<std::string>();
                if (entry.isString) {
                    entry.value = v.Get<std::string>();
                } else if (!v.IsEmpty() && !v.IsNull()) {
                    try {
                        entry.value = To<std::string>(v);
                    } catch (const Error&) {
                        entry.value.assign(1, '?');  // a value the platform cannot write as text
                    }
                }
            }
            m_visitor.Entry(entry, m_depth);
            // Only the @AE# key marks the nested bag as an array's element bag.
            if (entry.nested) Walk(nested, entry.key == "@AE#");
        }
        m_visitor.EndBag(m_depth);
    }

  private:
    StreamVisitor& m_visitor;
    int m_depth = 0;
};

}  // namespace

void WalkStream(std::span<const std::uint8_t> bytes, StreamVisitor& visitor) {
    RunDeep([&] { Walker(visitor).Walk(bytes, false); });
}

}  // namespace replicor::tool
