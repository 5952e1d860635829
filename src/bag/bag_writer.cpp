#include "bag/bag_writer.hpp"

#include <algorithm>  // std::max
#include <bit>        // std::bit_cast
#include <cstdint>    // SIZE_MAX, UINT32_MAX
#include <cstring>    // std::memcpy
#include <stdexcept>  // std::length_error
#include <string>     // error descriptions
#include <variant>    // std::visit-free dispatch on Variant::Type

#include "bag/cbor_format.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"

namespace replicor::bag {

namespace {

using namespace cbor;

// The most bytes zero-filled ahead of the written ones.
constexpr std::size_t ZeroFillStep = 64 * 1024;

// Copies a key of fewer than 24 bytes by a few overlapping word moves (no call, no loop), and
// tells whether any of its bytes is not ASCII.
inline bool CopyShortKey(std::uint8_t* to, const char* from, std::size_t n) noexcept {
    if (n >= 8) {
        std::uint64_t first, last, middle = 0;
        std::memcpy(&first, from, 8);
        std::memcpy(&last, from + n - 8, 8);
        if (n > 16) {
            std::memcpy(&middle, from + 8, 8);
            std::memcpy(to + 8, &middle, 8);
        }
        std::memcpy(to, &first, 8);
        std::memcpy(to + n - 8, &last, 8);
        return ((first | last | middle) & 0x8080808080808080u) != 0;
    }
    if (n >= 4) {
        std::uint32_t first, last;
        std::memcpy(&first, from, 4);
        std::memcpy(&last, from + n - 4, 4);
        std::memcpy(to, &first, 4);
        std::memcpy(to + n - 4, &last, 4);
        return ((first | last) & 0x80808080u) != 0;
    }
    if (n == 0) return false;
    const auto first = static_cast<std::uint8_t>(from[0]);
    const auto middle = static_cast<std::uint8_t>(from[n / 2]);
    const auto last = static_cast<std::uint8_t>(from[n - 1]);
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
    return ((first | middle | last) & 0x80u) != 0;
}

void CheckKey(std::string_view key) {
    if (!IsValidUtf8(key.data(), key.size()))
        throw Error(errnum::InvalidProcedureCall,
                    "Invalid procedure call or argument: a property name must be valid UTF-8");
}

[[noreturn]] void RefuseValue(VarType type) {
    throw Error(errnum::TypeMismatch,
                "Type mismatch: a property bag cannot store a value of type " +
                    std::string(VarTypeName(type)));
}

// The encoding of a scalar value, built on the stack before the entry is sized.
struct Scalar {
    std::uint8_t bytes[24];
    std::size_t size = 0;

    std::uint8_t* Begin() noexcept { return bytes; }
    void End(const std::uint8_t* p) noexcept { size = static_cast<std::size_t>(p - bytes); }
};

inline std::uint8_t* PutSigned(std::uint8_t* p, std::int64_t n) noexcept {
    return PutHead(p, SignedMajor(n), SignedArgument(n));
}

inline std::uint8_t* PutDouble(std::uint8_t* p, double d) noexcept {
    *p = Float64;
    PutBigEndian64(p + 1, std::bit_cast<std::uint64_t>(d));
    return p + 9;
}

// Encodes every scalar type; false for a type that is not a scalar (strings, arrays, objects).
bool EncodeScalar(const Variant& value, Scalar& out) {
    std::uint8_t* p = out.Begin();
    switch (value.Type()) {
        case vt::Empty:
            *p++ = Undefined;
            break;
        case vt::Null:
            *p++ = NullItem;
            break;
        case vt::Integer:
            p = PutSigned(PutTag(p, tag::Integer), *value.GetIf<std::int16_t>());
            break;
        case vt::Long:
            p = PutSigned(p, *value.GetIf<std::int32_t>());
            break;
        case vt::Single:
            *p = Float32;
            PutBigEndian32(p + 1, std::bit_cast<std::uint32_t>(*value.GetIf<float>()));
            p += 5;
            break;
        case vt::Double:
            p = PutDouble(p, *value.GetIf<double>());
            break;
        case vt::Currency:
            p = PutSigned(PutTag(p, tag::Currency), value.GetIf<Currency>()->scaled);
            break;
        case vt::Date:
            p = PutDouble(PutTag(p, tag::Date), value.GetIf<Date>()->serial);
            break;
        case vt::Error:
            p = PutSigned(PutTag(p, tag::Error), value.GetIf<ErrorValue>()->code);
            break;
        case vt::Boolean:
            *p++ = *value.GetIf<bool>() ? True : False;
            break;
        case vt::Decimal: {
            const Decimal& d = *value.GetIf<Decimal>();
            if (d.scale > Decimal::MaxScale)
                throw Error(errnum::InvalidProcedureCall,
                            "Invalid procedure call or argument: a Decimal scale above 28");
            p = PutTag(p, tag::Decimal);
            *p++ = major::Array | 3;
            p = PutHead(p, major::Unsigned, d.scale);
            *p++ = d.negative ? True : False;
            *p++ = major::Bytes | 12;
            PutBigEndian32(p, d.hi);
            PutBigEndian64(p + 4, d.lo);
            p += 12;
            break;
        }
        case vt::Byte:
            p = PutHead(PutTag(p, tag::Byte), major::Unsigned, *value.GetIf<std::uint8_t>());
            break;
        default:
            return false;
    }
    out.End(p);
    return true;
}

}  // namespace

BagWriter::BagWriter(std::vector<std::uint8_t>& out)
    : m_own(std::make_unique<Buffer>(
          Buffer{&out, out.data(), out.data() + out.size(), out.data() + out.size()})),
      m_buffer(m_own.get()),
      m_lengthAt(SIZE_MAX),
      m_start(out.size()) {
    std::memcpy(Take(DocumentHeaderSize), DocumentHeader, DocumentHeaderSize);
}

BagWriter::BagWriter(Buffer& buffer, std::size_t lengthAt)
    : m_buffer(&buffer), m_lengthAt(lengthAt), m_start(lengthAt + 4) {}

BagWriter::~BagWriter() {
    if (m_own && !m_finished) m_own->out->resize(Mark());
}

void BagWriter::Expect(std::size_t n) {
    // `n` is a bound, not a measure: a run of entries usually takes less. Where the buffer
    // already holds half of it, growing now would mostly add a second copy of the buffer to the
    // peak; if the run does outgrow the room, the buffer grows then as it always does.
    const std::size_t end = Mark();
    const std::size_t room = m_buffer->out->capacity() - end;
    if (room < n / 2 || (room < n && room < (std::size_t{64} << 10))) Allocate(end, n);
}

void BagWriter::Allocate(std::size_t end, std::size_t n) {
    // As std::vector grows itself (by the written size, or by `n` if more), so that reallocations
    // move each byte a constant number of times, and the peak (old and new allocation at once)
    // and the run of allocation sizes stay what they were when every entry resized the vector.
    std::vector<std::uint8_t>& out = *m_buffer->out;
    if (n > out.max_size() - end) throw std::length_error("BagWriter: a Stream too large");
    const std::size_t step = std::max(end, n);
    out.reserve(step > out.max_size() - end ? out.max_size() : end + step);
    m_buffer->begin = out.data();
    m_buffer->end = out.data() + end;
    m_buffer->limit = out.data() + out.size();
}

void BagWriter::Grow(std::size_t n) {
    // The zero fill that std::vector::resize cannot skip goes a cache-sized step at a time, so
    // the entries are written into lines that are still in cache.
    std::vector<std::uint8_t>& out = *m_buffer->out;
    const std::size_t end = Mark();
    if (n > out.capacity() - end) Allocate(end, n);
    out.resize(std::max(end + n, std::min(out.capacity(), out.size() + ZeroFillStep)));
    m_buffer->begin = out.data();
    m_buffer->end = out.data() + end;
    m_buffer->limit = out.data() + out.size();
}

// Inlined into every writer of an entry: this and the value's encoding are the whole cost of most
// entries.
[[gnu::always_inline]] inline std::uint8_t* BagWriter::PutKey(std::string_view key,
                                                              std::size_t valueSize) {
    if (key.size() < 24) {
        // Member names and element keys: short and nearly always ASCII. The key is copied
        // first, past the end of the written bytes, and the entry is taken only once the key
        // has passed, so a refused key leaves nothing behind.
        const std::size_t n = 1 + key.size() + valueSize;
        Reserve(n);
        Buffer& buffer = *m_buffer;
        std::uint8_t* const p = buffer.end;
        if (CopyShortKey(p + 1, key.data(), key.size())) CheckKey(key);
        *p = static_cast<std::uint8_t>(major::Text | key.size());
        buffer.end = p + n;
        return p + 1 + key.size();
    }
    CheckKey(key);
    std::uint8_t* p = Take(HeadSize(key.size()) + key.size() + valueSize);
    return PutBytes(PutHead(p, major::Text, key.size()), key.data(), key.size());
}

void BagWriter::WriteProperty(std::string_view key, const Variant& value) {
    Scalar scalar;
    if (EncodeScalar(value, scalar)) {
        std::memcpy(PutKey(key, scalar.size), scalar.bytes, scalar.size);
        return;
    }
    if (const std::string* text = value.GetIf<std::string>()) {
        WriteString(key, *text);
        return;
    }
    if (const SafeArray* array = value.GetIf<SafeArray>()) {
        if (array->ElementType() == vt::Byte && array->Dimensions() <= 1) {
            if (array->Dimensions() == 0) {
                std::uint8_t* p = PutKey(key, 4);
                p = PutTag(p, tag::ByteArray);
                *p = NullItem;
                return;
            }
            const std::span<const std::uint8_t> bytes = array->Elements<std::uint8_t>();
            const std::int32_t lower = array->LBound();
            if (lower == 0) {
                WriteBytes(key, bytes);
                return;
            }
            const std::size_t lowerSize = HeadSize(SignedArgument(lower));
            const std::size_t bytesHead = HeadSize(bytes.size());
            std::uint8_t* p = PutKey(key, 3 + 1 + lowerSize + bytesHead + bytes.size());
            p = PutTag(p, tag::ByteArray);
            *p++ = major::Array | 2;
            p = PutSigned(p, lower);
            p = PutHead(p, major::Bytes, bytes.size());
            if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
            return;
        }
    }
    RefuseValue(value.Type());
}

void BagWriter::WriteLong(std::string_view key, std::int32_t value) {
    const std::uint64_t argument = SignedArgument(value);
    std::uint8_t* p = PutKey(key, HeadSize(argument));
    PutHead(p, SignedMajor(value), argument);
}

void BagWriter::WriteInteger(std::string_view key, std::int16_t value) {
    const std::uint64_t argument = SignedArgument(value);
    PutHead(PutTag(PutKey(key, 3 + HeadSize(argument)), tag::Integer), SignedMajor(value),
            argument);
}

void BagWriter::WriteByte(std::string_view key, std::uint8_t value) {
    PutHead(PutTag(PutKey(key, 3 + HeadSize(value)), tag::Byte), major::Unsigned, value);
}

void BagWriter::WriteSingle(std::string_view key, float value) {
    std::uint8_t* p = PutKey(key, 5);
    *p = Float32;
    PutBigEndian32(p + 1, std::bit_cast<std::uint32_t>(value));
}

void BagWriter::WriteDouble(std::string_view key, double value) {
    PutDouble(PutKey(key, 9), value);
}

void BagWriter::WriteBoolean(std::string_view key, bool value) {
    *PutKey(key, 1) = value ? True : False;
}

void BagWriter::WriteString(std::string_view key, std::string_view value) {
    const bool text = IsValidUtf8(value.data(), value.size());
    const std::size_t head = (text ? 0 : 3) + HeadSize(value.size());
    std::uint8_t* p = PutKey(key, head + value.size());
    if (text) {
        p = PutHead(p, major::Text, value.size());
    } else {
        p = PutHead(PutTag(p, tag::ByteString), major::Bytes, value.size());
    }
    if (!value.empty()) std::memcpy(p, value.data(), value.size());
}

void BagWriter::WriteBytes(std::string_view key, std::span<const std::uint8_t> bytes) {
    std::uint8_t* p = PutKey(key, HeadSize(bytes.size()) + bytes.size());
    p = PutHead(p, major::Bytes, bytes.size());
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
}

BagWriter BagWriter::BeginNested(std::string_view key) {
    std::uint8_t* p = PutKey(key, 5 + DocumentHeaderSize);
    *p = Bytes32;
    const std::size_t lengthAt = static_cast<std::size_t>(p + 1 - m_buffer->begin);
    std::memset(p + 1, 0, 4);
    std::memcpy(p + 5, DocumentHeader, DocumentHeaderSize);
    return BagWriter(*m_buffer, lengthAt);
}

void BagWriter::Finish() {
    if (m_finished) return;
    if (m_lengthAt != SIZE_MAX) {
        const std::size_t length = Mark() + 1 - m_start;
        if (length > UINT32_MAX)
            throw Error(errnum::OutOfMemory, "Out of memory: a nested Stream above 4 GiB");
        *Take(1) = Break;
        PutBigEndian32(m_buffer->begin + m_lengthAt, static_cast<std::uint32_t>(length));
    } else {
        *Take(1) = Break;
        std::vector<std::uint8_t>& out = *m_buffer->out;
        out.resize(Mark());
        m_buffer->limit = m_buffer->end;
    }
    m_finished = true;
}

std::vector<std::uint8_t> EmptyBagContents() {
    std::vector<std::uint8_t> bytes(DocumentHeader, DocumentHeader + DocumentHeaderSize);
    bytes.push_back(Break);
    return bytes;
}

}  // namespace replicor::bag
