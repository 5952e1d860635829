#pragma once
// The array writer: an array value as an array stream, written in place into its parent's bag.
//
// Contract of the writers (this one and the object writer): every step runs under the
// continue-on-error rule, so a step that fails is abandoned and leaves nothing behind; the only
// exception that ever leaves them is StackExhausted (error 28), which ends the public call.

#include <cstddef>      // std::size_t
#include <string_view>  // keys

#include "bag/bag_writer.hpp"
#include "replicor/object.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/variant.hpp"

namespace replicor {
class RunContext;
}

namespace replicor::stream {

/// Drops everything written to a bag after a mark unless the step that wrote it completes.
class EntryRollback {
  public:
    explicit EntryRollback(bag::BagWriter& bag) noexcept : m_bag(bag), m_mark(bag.Mark()) {}
    ~EntryRollback() {
        if (!m_committed) m_bag.Rollback(m_mark);
    }
    EntryRollback(const EntryRollback&) = delete;
    EntryRollback& operator=(const EntryRollback&) = delete;

    void Commit() noexcept { m_committed = true; }

  private:
    bag::BagWriter& m_bag;
    std::size_t m_mark;
    bool m_committed = false;
};

/// Writes `key` = a nested document that `fill` writes, straight into `bag`'s buffer. Raises
/// what `fill`, BeginNested or Finish raise, and then leaves nothing of the entry behind.
template <class Fill>
void WriteNestedEntry(bag::BagWriter& bag, std::string_view key, Fill&& fill) {
    EntryRollback rollback(bag);
    bag::BagWriter nested = bag.BeginNested(key);
    fill(nested);
    nested.Finish();
    rollback.Commit();
}

/// Writes the object an array element holds (the object writer does): the element's entry as a
/// nested object Stream or a reference, or no entry when the object is left out. The walk's
/// path names the element when it is called.
class ElementObjectWriter {
  public:
    virtual void WriteElementObject(bag::BagWriter& elements, std::string_view key,
                                    const ObjectRef& element) = 0;

  protected:
    ~ElementObjectWriter() = default;
};

/// Writes arrays as array streams: descriptor, bounds and the element bag.
class ArrayWriter {
  public:
    /// A writer for one public call; every nesting level is counted by `context`.
    explicit ArrayWriter(RunContext& context) noexcept : m_context(context) {}

    /// Who writes the objects that elements hold; without one, such elements are handed to the
    /// bag, which refuses them.
    void SetElementObjects(ElementObjectWriter* objects) noexcept { m_objects = objects; }

    /// Writes `key` = the array stream of `value` into `bag`; an empty byte array when `value`
    /// holds no array. Raises (and leaves nothing behind) only when the entry itself cannot be
    /// written.
    /// `owner` is the object whose property it is (for the problem report; may be null).
    void WriteArrayProperty(bag::BagWriter& bag, std::string_view key, const Variant& value,
                            const Object* owner = nullptr);

    /// Writes the entries of the array stream of `array` into the open document `stream`:
    /// nothing at all for more than five dimensions.
    void WriteArrayStream(const SafeArray& array, bag::BagWriter& stream);

    /// Writes `key` = the value stored for one Variant element: an element that holds an array
    /// as that array's own stream, any other value unchanged.
    void EncodeArrayElement(bag::BagWriter& elements, std::string_view key, const Variant& element);

  private:
    void WriteElements(const SafeArray& array, bag::BagWriter& elements);
    [[gnu::noinline]] void ReportElement(std::string_view key);

    RunContext& m_context;
    ElementObjectWriter* m_objects = nullptr;
    // The array property under way, for the problem report.
    const Object* m_owner = nullptr;
    std::string_view m_property;
};

}  // namespace replicor::stream
