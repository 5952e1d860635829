#pragma once
// Walks a Stream's bags entry by entry, opening nested object and array streams as subtrees,
// and hands what it finds to a visitor: the one model behind `inspect` and `dump --json`.

#include <cstdint>  // descriptors and bounds
#include <span>     // the bytes
#include <string>   // keys, types, values
#include <string_view>
#include <vector>  // array bounds

namespace replicor::tool {

/// What a bag is, from its descriptor (or the lack of one).
struct BagHeader {
    /// "object", "array", "elements" (an array's element bag) or "bag" (anything else).
    std::string kind;
    bool hasDescriptor = false;
    std::int32_t descriptor = 0;
    int formatVersion = 0;
    bool emptyFlag = false;
    int dimensionCount = 0;
    int elementVarType = 0;
    /// Lower and upper bound of each dimension of an array stream.
    std::vector<std::pair<std::int32_t, std::int32_t>> bounds;
};

/// One entry: its key, its stored type's name, and its value as text (for plain values).
struct EntryInfo {
    std::string key;
    std::string type;
    /// The value as the platform writes it; strings are given raw (the printer quotes them).
    std::string value;
    bool isString = false;
    /// Set when the value is a byte array holding a nested bag, opened as a subtree.
    bool nested = false;
};

class StreamVisitor {
  public:
    virtual ~StreamVisitor() = default;
    virtual void BeginBag(const BagHeader& header, int depth) = 0;
    virtual void Entry(const EntryInfo& entry, int depth) = 0;
    virtual void EndBag(int depth) = 0;
};

/// Walks `bytes` as a bag. Error 13 (with the offset) when the top-level bytes are not a bag;
/// a nested byte array that is not a bag is shown as bytes, not opened.
void WalkStream(std::span<const std::uint8_t> bytes, StreamVisitor& visitor);

}  // namespace replicor::tool
