#pragma once
// BagWriter: appends one property-bag document to a byte buffer, nested documents in place.
//
// Every nested stream (a subobject, an array, an element bag) is a byte array inside its
// parent's bag. Writing it through BeginNested puts its bytes straight into the parent's buffer
// and patches the length when it is finished, so no level's bytes are ever copied again.

#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint8_t
#include <memory>       // the shared buffer state
#include <span>         // byte views
#include <string_view>  // keys
#include <vector>       // the buffer

#include "replicor/variant.hpp"

namespace replicor::bag {

class BagWriter {
  public:
    /// Starts a document at the end of `out` (which may already hold other bytes). Until this
    /// writer is finished or destroyed, `out` may hold spare bytes past the written ones.
    explicit BagWriter(std::vector<std::uint8_t>& out);
    BagWriter(BagWriter&&) noexcept = default;
    BagWriter(const BagWriter&) = delete;
    BagWriter& operator=(const BagWriter&) = delete;
    /// A top-level writer left unfinished (an error mid-way) trims `out` to the bytes written.
    ~BagWriter();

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

    /// Closes the document (and patches a nested document's length; a top-level one leaves `out`
    /// holding exactly the bytes written). Call exactly once.
    void Finish();

    /// Expects at most `n` more bytes, so that a long run of entries makes the buffer grow once.
    void Expect(std::size_t n);
    /// Room for up to `n` bytes of entries that the caller encodes itself, with keys it knows to
    /// be valid UTF-8; Commit then says where they end. Nothing else is written in between.
    std::uint8_t* Room(std::size_t n) {
        Reserve(n);
        return m_buffer->end;
    }
    /// Ends the bytes written into Room at `end`.
    void Commit(std::uint8_t* end) noexcept { m_buffer->end = end; }

    /// The buffer position, for undoing a step that failed half-way.
    std::size_t Mark() const noexcept {
        return static_cast<std::size_t>(m_buffer->end - m_buffer->begin);
    }
    /// Drops everything written after `mark`.
    void Rollback(std::size_t mark) noexcept { m_buffer->end = m_buffer->begin + mark; }

  private:
    // The buffer shared by a document and every document nested in it. The vector grows in
    // large steps, zero-filled once per step; `end` is where the written bytes end and `limit`
    // the end of the vector's elements. It lives on the heap so that moving a writer with documents
    // open leaves their pointer to it valid.
    struct Buffer {
        std::vector<std::uint8_t>* out;
        std::uint8_t* begin;  // out->data(), kept here to spare a load per entry
        std::uint8_t* end;
        std::uint8_t* limit;
    };

    BagWriter(Buffer& buffer, std::size_t lengthAt);
    void Reserve(std::size_t n) {
        if (static_cast<std::size_t>(m_buffer->limit - m_buffer->end) < n) Grow(n);
    }
    // Makes room for `n` bytes past the written ones, zero-filled; Allocate only allocates it.
    void Grow(std::size_t n);
    void Allocate(std::size_t end, std::size_t n);
    // `n` more bytes at the end of the document; returns where they start.
    std::uint8_t* Take(std::size_t n) {
        Reserve(n);
        std::uint8_t* const p = m_buffer->end;
        m_buffer->end = p + n;
        return p;
    }
    // Checks `key`, appends it and room for a value of `valueSize` bytes; returns that room.
    std::uint8_t* PutKey(std::string_view key, std::size_t valueSize);

    std::unique_ptr<Buffer> m_own;  // held by the top-level writer only
    Buffer* m_buffer;
    std::size_t m_lengthAt;  // where a nested document's 4-byte length goes; SIZE_MAX at the top
    std::size_t m_start;
    bool m_finished = false;
};

/// The Contents of an empty bag.
std::vector<std::uint8_t> EmptyBagContents();

}  // namespace replicor::bag
