#pragma once
// One Stream document as the tool sees it: loaded, and recognised as an object, Nothing, an
// array (whose element bag is loaded with it), a reference to an object written earlier or, when
// it is none of these exactly, a plain bag of entries. The JSON form, inspect, validate and diff
// all list a Stream through this view.

#include <cstdint>      // descriptors and bounds
#include <optional>     // the element bag
#include <span>         // the document
#include <stdexcept>    // DamagedDocument
#include <string>       // reasons
#include <string_view>  // keys and class names
#include <vector>       // bounds, nodes

#include "bag/bag_reader.hpp"

namespace replicor::tool {

/// A document inside the file that does not load, with the loader's reason.
class DamagedDocument : public std::runtime_error {
  public:
    DamagedDocument(std::span<const std::uint8_t> document, const std::string& reason);
    /// The document that failed.
    std::span<const std::uint8_t> document;
    /// The offset inside `document` the loader named, if it named one.
    std::optional<std::size_t> offset;
};

enum class StreamKind : std::uint8_t { Object, Nothing, Array, Reference, Bag };

class StreamView {
  public:
    /// Loads `document` (and an array's element bag); DamagedDocument when either fails.
    explicit StreamView(std::span<const std::uint8_t> document);

    StreamKind Kind() const noexcept { return m_kind; }
    /// Why the document is shown as a plain bag ("" for the other kinds).
    const std::string& BagReason() const noexcept { return m_bagReason; }
    bool HasDescriptor() const noexcept { return m_hasDescriptor; }
    std::int32_t Descriptor() const noexcept { return m_descriptor; }
    std::string_view ClassName() const noexcept { return m_className; }
    /// Whether an object carries its number ("@ID#"); a reference always has one.
    bool HasNumber() const noexcept { return m_hasNumber; }
    /// An object's number, or the number of the object a reference refers to.
    std::int32_t Number() const noexcept { return m_number; }
    int ElementVarType() const noexcept { return m_elementVarType; }
    /// Lower and upper bound per dimension; empty for an unallocated array.
    const std::vector<std::pair<std::int32_t, std::int32_t>>& Bounds() const noexcept {
        return m_bounds;
    }

    /// The entries the view lists: an object's properties, an array's elements present, every
    /// entry of a bag, none for Nothing or a reference.
    std::size_t Count() const noexcept { return m_count; }
    /// An array's elements, present or left out: the product of its dimensions.
    std::uint64_t Positions() const noexcept { return m_positions; }
    /// Where the listed element `i` stands in row order; elements between two listed ones were
    /// left out (only an Object or Variant array leaves elements out).
    std::uint64_t PositionOf(std::size_t i) const noexcept {
        return m_present.empty() ? i : m_present[i];
    }
    std::string_view KeyAt(std::size_t i) const noexcept { return Source().KeyAt(m_first + i); }
    const bag::ValueView& ValueAt(std::size_t i) const noexcept {
        return Source().ValueAt(m_first + i);
    }
    /// The reader that holds the listed entries.
    const bag::BagReader& Source() const noexcept { return m_elements ? *m_elements : m_reader; }
    /// The whole document's reader.
    const bag::BagReader& Reader() const noexcept { return m_reader; }

  private:
    void Classify();
    bool ClassifyArray();
    bool ClassifyLeftOutElements();

    bag::BagReader m_reader;
    std::optional<bag::BagReader> m_elements;
    StreamKind m_kind = StreamKind::Bag;
    std::string m_bagReason;
    bool m_hasDescriptor = false;
    std::int32_t m_descriptor = 0;
    std::string_view m_className;
    bool m_hasNumber = false;
    std::int32_t m_number = 0;
    int m_elementVarType = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> m_bounds;
    std::size_t m_first = 0;
    std::size_t m_count = 0;
    std::uint64_t m_positions = 0;
    std::vector<std::uint64_t> m_present;  // only when elements were left out
};

/// "object stream Part", "object stream Part (object 3)", "array stream of Long (0 To 2)",
/// "array stream of Object (0 To 4), 2 left out", "reference to object 3", "bag (why)": what a
/// view holds.
void AppendStreamSummary(std::string& out, const StreamView& view);

/// Loads a bag; DamagedDocument when it does not load.
bag::BagReader LoadDocument(std::span<const std::uint8_t> document);

/// Every Stream of a file in breadth-first order, each with its parent and key, so that any
/// depth is walked without recursion and a path is only built when it is asked for.
struct StreamNode {
    std::span<const std::uint8_t> bytes{};
    std::uint32_t parent = 0;  // the root is its own parent
    std::uint32_t depth = 1;
    std::string_view key{};  // the key in the parent's listed entries
    bool parentIsArray = false;
    // Filled in when the node itself is collected: a reference is printed in its parent's place
    // rather than as a Stream of its own.
    StreamKind kind = StreamKind::Bag;
    std::int32_t number = 0;  // an object's number or a reference's target
};

/// "Library.FrontDesk.Books(3).Title": the root's class name, then each key (array elements
/// as their indices in parentheses).
std::string NodePath(const std::vector<StreamNode>& nodes, std::size_t index,
                     std::string_view rootName);
/// The same for the entry `key` of node `index`.
std::string EntryPath(const std::vector<StreamNode>& nodes, std::size_t index,
                      std::string_view rootName, std::string_view key, bool inArray);

/// Where `document` starts inside `file` (both views of the same bytes).
inline std::size_t OffsetIn(std::span<const std::uint8_t> file,
                            std::span<const std::uint8_t> document) {
    return static_cast<std::size_t>(document.data() - file.data());
}

}  // namespace replicor::tool
