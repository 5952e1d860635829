#pragma once
// BagWriter: appends one property-bag document to a byte buffer, nested documents in place.
//
// Every nested stream (a subobject, an array, an element bag) is a byte array inside its
// parent's bag. Writing it through BeginNested puts its bytes straight into the parent's buffer
// and patches the length when it is finished, so no level's bytes are ever copied again.

#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint8_t
#include <span>         // byte views
#include <string_view>  // keys
#include <vector>       // the buffer

#include "replicor/variant.hpp"

namespace replicor::bag {

class BagWriter {
  public:
    /// Starts a document at the end of `out` (which may already hold other bytes).
    explicit BagWriter(std::vector<std::uint8_t>& out);
    BagWriter(BagWriter&&) noexcept = default;
    BagWriter(const BagWriter&) = delete;
    BagWriter& operator=(const BagWriter&) = delete;

    /// Stores `value` under `key` with its own type. Raises Error (13 for an object reference
    /// or an array other than a Byte array, 5 for a key that is not valid UTF-8) and then leaves
    /// nothing of the entry behind.
    void WriteProperty(std::string_view key, const Variant& value);
    /// Fast paths that write exactly what WriteProperty writes for the same value.
    void WriteLong(std::string_view key, std::int32_t value);
    void WriteInteger(std::string_view key, std::int16_t value);
    void WriteByte(std::string_view key, std::uint8_t value);
    void WriteSingle(std::string_view key, float value);
    void WriteDouble(std::string_view key, double value);
    void WriteBoolean(std::string_view key, bool value);
    void WriteString(std::string_view key, std::string_view value);
    void WriteBytes(std::string_view key, std::span<const std::uint8_t> bytes);

    /// Begins the entry `key` whose value is a byte array holding a nested document, and returns
    /// the writer of that document. Nothing may be written to this writer until the nested one
    /// is finished.
    BagWriter BeginNested(std::string_view key);

    /// Closes the document (and patches a nested document's length). Call exactly once.
    void Finish();

    /// Expects about `n` more bytes, so that a long run of entries makes the buffer grow once.
    void Expect(std::size_t n) { m_out->reserve(m_out->size() + n); }
    /// Room for up to `n` bytes of entries that the caller encodes itself, with keys it knows to
    /// be valid UTF-8; Commit then says where they end. Nothing else is written in between.
    std::uint8_t* Room(std::size_t n) {
        const std::size_t at = m_out->size();
        m_out->resize(at + n);
        return m_out->data() + at;
    }
    /// Ends the bytes written into Room at `end`.
    void Commit(const std::uint8_t* end) noexcept {
        m_out->resize(static_cast<std::size_t>(end - m_out->data()));
    }

    /// The buffer position, for undoing a step that failed half-way.
    std::size_t Mark() const noexcept { return m_out->size(); }
    /// Drops everything written after `mark`.
    void Rollback(std::size_t mark) noexcept { m_out->resize(mark); }

  private:
    BagWriter(std::vector<std::uint8_t>& out, std::size_t lengthAt);
    // Checks `key`, appends it and room for a value of `valueSize` bytes; returns that room.
    std::uint8_t* PutKey(std::string_view key, std::size_t valueSize);

    std::vector<std::uint8_t>* m_out;
    std::size_t m_lengthAt;  // where a nested document's 4-byte length goes; SIZE_MAX at the top
    std::size_t m_start;
    bool m_finished = false;
};

/// The Contents of an empty bag.
std::vector<std::uint8_t> EmptyBagContents();

}  // namespace replicor::bag
