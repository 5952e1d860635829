#include "stream/array_reader.hpp"

#include <algorithm>     // std::equal
#include <charconv>      // std::to_chars, std::from_chars
#include <cstring>       // std::memcmp
#include <memory>        // nested bags
#include <system_error>  // std::errc
#include <type_traits>   // element types
#include <utility>       // std::move

#include "bag/cbor_format.hpp"
#include "replicor/change_type.hpp"
#include "stream/envelope.hpp"
#include "stream/object_reader.hpp"
#include "walk/run_context.hpp"

namespace replicor::stream {
namespace {

constexpr std::array<std::string_view, MaxArrayStreamDimensions> LowerBoundKeys{"D1", "D2", "D3",
                                                                                "D4", "D5"};
constexpr std::array<std::string_view, MaxArrayStreamDimensions> UpperBoundKeys{"G1", "G2", "G3",
                                                                                "G4", "G5"};

// A stored value converted to a 32-bit integer, without a Variant for the integer types.
std::optional<std::int32_t> LongOf(const bag::BagReader& bag, const bag::ValueView& value) {
    if (auto v = bag.LongValue(value)) return v;
    try {
        return To<std::int32_t>(bag.Decode(value));
    } catch (...) {
        PassWalkEndingErrors();
        return std::nullopt;
    }
}

// `key` (a 16-bit 0 when absent) as a 32-bit integer; nullopt when it does not convert.
std::optional<std::int32_t> ReadLong(bag::BagReader& bag, std::string_view key) {
    const std::optional<bag::ValueView> value = bag.Find(key);
    if (!value) return 0;
    return LongOf(bag, *value);
}

// The buffer position of the element whose key is `key`: nullopt unless the key is exactly the
// text an element of `array` has (one canonical number per dimension, each within its bounds).
std::optional<std::size_t> FlatIndexOfKey(std::string_view key, const SafeArray& array) {
    const std::span<const ArrayBound> bounds = array.Bounds();
    const char* p = key.data();
    const char* const end = key.data() + key.size();
    std::size_t flat = 0;
    for (std::size_t d = 0; d < bounds.size(); ++d) {
        if (d > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        const char* const start = p;
        std::int32_t index = 0;
        const std::from_chars_result parsed = std::from_chars(p, end, index);
        if (parsed.ec != std::errc() || parsed.ptr == p) return std::nullopt;
        // The writer's text: no leading zeros, no "-0", no plus sign.
        const char* digits = *start == '-' ? start + 1 : start;
        if (*digits == '0' && (parsed.ptr - digits > 1 || digits != start)) return std::nullopt;
        p = parsed.ptr;
        const std::int64_t offset = static_cast<std::int64_t>(index) - bounds[d].lower;
        if (offset < 0 || offset >= static_cast<std::int64_t>(bounds[d].count)) return std::nullopt;
        flat = flat * bounds[d].count + static_cast<std::size_t>(offset);
    }
    if (p != end) return std::nullopt;
    return flat;
}

// A Long element in one of the forms the bag loader passes without further checks (a head of at
// most 32 bits whose value fits a Long); false for any other form. `left` >= 1.
inline bool TakeLong(const std::uint8_t* p, std::size_t left, std::int32_t& value,
                     std::size_t& length) noexcept {
    const std::uint8_t c = p[0];
    const std::uint8_t info = c & 31;
    if ((c & 0xe0) > cbor::major::Negative || info > 26) return false;
    std::uint32_t argument;
    if (info < 24) {
        argument = info;
        length = 1;
    } else if (info == 24) {
        if (left < 2) return false;
        argument = p[1];
        length = 2;
    } else if (info == 25) {
        if (left < 3) return false;
        argument = std::uint32_t{p[1]} << 8 | p[2];
        length = 3;
    } else {
        if (left < 5 || p[1] >= 0x80) return false;
        argument = cbor::GetBigEndian32(p + 1);
        length = 5;
    }
    const auto v = static_cast<std::int32_t>(argument);
    value = c < cbor::major::Negative ? v : -1 - v;
    return true;
}

// A Byte element in its own encoding: the Byte tag and a one-byte head.
inline bool TakeByte(const std::uint8_t* p, std::size_t left, std::int32_t& value,
                     std::size_t& length) noexcept {
    if (left < 4 || p[0] != 0xd9 || p[1] != (cbor::tag::Byte >> 8) ||
        p[2] != (cbor::tag::Byte & 0xff))
        return false;
    if (p[3] < 24) {
        value = p[3];
        length = 4;
        return true;
    }
    if (p[3] != 24 || left < 5) return false;
    value = p[4];
    length = 5;
    return true;
}

// Whether the `n` bytes at `a` and `b` are the same. An element key is at most 11 characters:
// two overlapping word loads compare it without a call to memcmp per element.
inline bool SameShortBytes(const std::uint8_t* a, const char* b, std::size_t n) noexcept {
    const auto load64 = [](const void* q) {
        std::uint64_t w;
        std::memcpy(&w, q, 8);
        return w;
    };
    const auto load32 = [](const void* q) {
        std::uint32_t w;
        std::memcpy(&w, q, 4);
        return w;
    };
    if (n >= 8 && n <= 16) return load64(a) == load64(b) && load64(a + n - 8) == load64(b + n - 8);
    if (n >= 4 && n < 8) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
    return std::memcmp(a, b, n) == 0;
}

// Checks and stores an element bag in one pass when it is exactly what the writer makes for a
// one-dimensional Long or Byte array: each element's key in row order, its value in the
// element's own encoding, then the end. Such a bag is one the loader accepts, holding one entry
// per element and no other, so the lookups of the general fill would store the same values.
// False at the first difference; slots filled so far are then left to be overwritten.
template <class T>
bool FillInOrder(std::span<const std::uint8_t> document, const SafeArray& array,
                 std::span<T> slots) noexcept {
    if (document.size() > UINT32_MAX || document.size() < cbor::MinDocumentSize ||
        !std::equal(cbor::DocumentHeader, cbor::DocumentHeader + cbor::DocumentHeaderSize,
                    document.data()))
        return false;
    const std::uint8_t* p = document.data() + cbor::DocumentHeaderSize;
    const std::uint8_t* const end = document.data() + document.size();
    // The value that follows a key: checked, stored, and stepped over.
    const auto take = [&](std::size_t i) {
        std::int32_t value;
        std::size_t length;
        const auto left = static_cast<std::size_t>(end - p);
        if constexpr (std::is_same_v<T, std::int32_t>) {
            if (!TakeLong(p, left, value, length)) return false;
        } else {
            if (!TakeByte(p, left, value, length)) return false;
        }
        slots[i] = static_cast<T>(value);
        p += length;
        return true;
    };
    if (CanCountKeys && array.Bounds()[0].lower >= 0) {
        // Indices without a sign: the key is counted up in registers and compared in one go.
        CountingKey key = CountingKey::First(array.Bounds()[0].lower);
        for (std::size_t i = 0;;) {
            if (!key.StartsAt(p, static_cast<std::size_t>(end - p))) return false;
            p += 1 + key.length;
            if (!take(i)) return false;
            if (++i == slots.size()) break;
            key.Next();
        }
        return end - p == 1 && *p == cbor::Break;
    }
    ElementKeys keys(array.Bounds());
    for (std::size_t i = 0;;) {
        // One index's key is at most 11 characters, always a short text head.
        const std::string_view key = keys.Key();
        if (static_cast<std::size_t>(end - p) < key.size() + 2 ||
            *p != static_cast<std::uint8_t>(cbor::major::Text | key.size()) ||
            !SameShortBytes(p + 1, key.data(), key.size()))
            return false;
        p += 1 + key.size();
        if (!take(i)) return false;
        if (++i == slots.size()) break;
        keys.Next();
    }
    return end - p == 1 && *p == cbor::Break;
}

// The element type an array stream's ElementVarType is rebuilt into; 0 when it is refused.
VarType RebuiltElementType(std::int16_t elementType) noexcept {
    switch (elementType) {
        case vt::Integer:
        case vt::Long:
        case vt::Single:
        case vt::Double:
        case vt::Currency:
        case vt::Date:
        case vt::String:
        case vt::Boolean:
        case vt::Variant:
        case vt::Byte:
            return static_cast<VarType>(elementType);
        case vt::Decimal:
            return vt::Decimal;
        default:
            return vt::Empty;
    }
}

std::size_t ElementSize(VarType elementType) noexcept {
    switch (elementType) {
        case vt::Integer:
            return sizeof(std::int16_t);
        case vt::Long:
            return sizeof(std::int32_t);
        case vt::Single:
            return sizeof(float);
        case vt::Double:
            return sizeof(double);
        case vt::Currency:
            return sizeof(Currency);
        case vt::Date:
            return sizeof(Date);
        case vt::String:
            return sizeof(std::string);
        case vt::Boolean:
            return sizeof(VariantBool);
        case vt::Byte:
            return sizeof(std::uint8_t);
        case vt::Decimal:
            return sizeof(Decimal);
        default:
            return sizeof(Variant);
    }
}

// A stored value of exactly the array's element type, moved into its slot without conversion.
template <class T>
void StoreExact(const bag::BagReader& bag, const bag::ValueView& value, T& slot) {
    if constexpr (std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t> ||
                  std::is_same_v<T, std::uint8_t>) {
        if (auto v = bag.LongValue(value)) {
            slot = static_cast<T>(*v);
            return;
        }
    }
    if constexpr (std::is_same_v<T, std::string>) {
        if (auto text = bag.TextView(value)) {
            slot.assign(*text);
            return;
        }
    }
    Variant decoded = bag.Decode(value);
    if constexpr (std::is_same_v<T, VariantBool>) {
        slot = decoded.Get<bool>() ? VariantBool::True : VariantBool::False;
    } else {
        slot = std::move(decoded.Get<T>());
    }
}

}  // namespace

std::optional<std::int32_t> ReadDescriptor(bag::BagReader& stream) {
    // Read once per nested stream: the usual Long is taken without the general conversion.
    const std::optional<bag::ValueView> value = stream.Find(StreamDescriptorKey);
    std::int32_t number = 0;
    if (!value || stream.SimpleLongValue(*value, number)) return number;
    return LongOf(stream, *value);
}

DepthGuard ArrayReader::EnterLevel() {
    if (m_context != nullptr) return m_context->EnterArrayLevel();
    return DepthGuard(m_depth);
}

bool ArrayReader::Admit(std::size_t elements, std::size_t elementSize,
                        std::size_t justified) noexcept {
    if (elements <= justified) return true;
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(elements, elementSize, &bytes) || bytes > m_allowanceLeft)
        return false;
    m_allowanceLeft -= bytes;
    return true;
}

Variant ArrayReader::ReadArrayStream(std::span<const std::uint8_t> bytes,
                                     std::optional<VarType> expected) {
    std::optional<bag::BagReader> stream = bag::BagReader::TryLoad(bytes);
    if (!stream) return Refuse("array refused: not a property bag");
    return ReadArrayStream(*stream, expected);
}

// Arrays nested in Variant elements recurse once per level, on the engines' private stack. The
// frames that stay on it during a nested level (ReadArrayStream, FillElements<Variant>,
// DecodeVariantValue) hold little; the header is read out of line and bags live on the heap.

Variant ArrayReader::ReadArrayStream(bag::BagReader& stream, std::optional<VarType> expected) {
    DepthGuard level = EnterLevel();
    std::unique_ptr<bag::BagReader> elements;
    Variant array = BeginArray(stream, expected, elements);
    if (elements && array.IsArray()) FillArrayElements(*elements, array.Array());
    return array;
}

Variant ArrayReader::BeginArray(bag::BagReader& stream, std::optional<VarType> expected,
                                std::unique_ptr<bag::BagReader>& elements) {
    // One read of "@SF#" gives both the stream kind and the fields.
    const std::optional<std::int32_t> descriptor = ReadDescriptor(stream);
    if (!descriptor) return Refuse("array refused: no descriptor");
    const StreamDescriptor fields = DecodeStreamDescriptor(*descriptor);
    if (fields.StreamKind != StreamKindArray) return Refuse("array refused: not an array stream");

    const bool emptyFlag = fields.EmptyFlag || fields.DimensionCount == 0;
    if (fields.FormatVersion != CurrentFormatVersion) {
        m_refusal = "array skipped: FormatVersion other than 1";
        return Variant();
    }
    if (fields.DimensionCount > MaxArrayStreamDimensions || fields.ElementVarType == 0)
        return Refuse("array refused: more than 5 dimensions or no element type");
    if (emptyFlag) return CreateTypedArray(fields.ElementVarType, BoundsTable{}, true);

    if (expected) {
        const int low = *expected & 255;
        if (low == 0 || low != fields.ElementVarType)
            return Refuse("array refused: its element type differs from the property's");
    }
    BoundsTable bounds;
    bounds.columns = fields.DimensionCount;
    for (int d = 0; d < bounds.columns; ++d) {
        RunStep([&] { bounds.lower[d] = ReadLong(stream, LowerBoundKeys[d]).value(); });
        RunStep([&] { bounds.upper[d] = ReadLong(stream, UpperBoundKeys[d]).value(); });
    }
    // The element bag is loaded before the array is made, so that its entries can vouch for the
    // array's size. A bag that does not load refuses the stream, as it would after creation.
    const auto bytes = ReadByteArrayPropertyView(stream, ArrayElementsKey);
    if (bytes && bounds.columns == 1)
        if (std::optional<Variant> array = ReadInOrder(fields.ElementVarType, bounds, *bytes))
            return std::move(*array);
    if (bytes) elements = LoadNestedBag(*bytes);
    if (!elements) return Refuse("array refused: its element bag is not a property bag");
    Variant array = CreateTypedArray(fields.ElementVarType, bounds, false, elements->Count());
    if (!array.IsArray()) elements.reset();
    return array;
}

std::optional<Variant> ArrayReader::ReadInOrder(std::int16_t elementType, const BoundsTable& bounds,
                                                std::span<const std::uint8_t> bag) {
    if (elementType != vt::Long && elementType != vt::Byte) return std::nullopt;
    // The array is made before its entries are counted; it is made only when the bag's bytes
    // could hold an entry per element (a key head, a digit and the smallest value), so that it
    // never outgrows the bytes by much, and it is dropped when the bag turns out otherwise.
    const std::int64_t count = std::int64_t{bounds.upper[0]} - bounds.lower[0] + 1;
    const std::size_t smallestEntry = elementType == vt::Long ? 3 : 6;
    if (count <= 0 || bag.size() < cbor::MinDocumentSize ||
        static_cast<std::uint64_t>(count) > (bag.size() - cbor::MinDocumentSize) / smallestEntry)
        return std::nullopt;
    Variant array = CreateTypedArray(elementType, bounds, false, static_cast<std::size_t>(count));
    if (!array.IsArray()) return std::nullopt;
    SafeArray& target = array.Array();
    const bool filled = elementType == vt::Long
                            ? FillInOrder(bag, target, target.Elements<std::int32_t>())
                            : FillInOrder(bag, target, target.Elements<std::uint8_t>());
    if (!filled) return std::nullopt;
    return array;
}

Variant ArrayReader::CreateTypedArray(std::int16_t elementType, const BoundsTable& bounds,
                                      bool emptyFlag, std::size_t justifiedElements) {
    const VarType type = elementType == vt::Object && m_objects != nullptr
                             ? vt::Object
                             : RebuiltElementType(elementType);
    if (type == vt::Empty) return Refuse("array refused: its element type is not rebuilt");
    try {
        if (emptyFlag || bounds.columns < 1 || bounds.columns > MaxArrayStreamDimensions)
            return SafeArray(type);

        std::array<ArrayBound, MaxArrayStreamDimensions> dims{};
        std::size_t total = 1;
        bool overflow = false;
        for (int d = 0; d < bounds.columns; ++d) {
            const std::int64_t count =
                static_cast<std::int64_t>(bounds.upper[d]) - bounds.lower[d] + 1;
            if (count < 0 || count > std::int64_t{UINT32_MAX})
                return Refuse("array refused: bounds that cannot be allocated");
            dims[d] = ArrayBound{bounds.lower[d], static_cast<std::uint32_t>(count)};
            overflow =
                overflow || __builtin_mul_overflow(total, static_cast<std::size_t>(count), &total);
        }
        // A dimension without elements empties the array whatever the others declare.
        for (int d = 0; d < bounds.columns; ++d)
            if (dims[d].count == 0) total = 0, overflow = false;
        if (overflow || !Admit(total, ElementSize(type), justifiedElements))
            return Refuse("array refused: more elements than the Stream's bytes justify");
        return SafeArray(type, std::span<const ArrayBound>(
                                   dims.data(), static_cast<std::size_t>(bounds.columns)));
    } catch (...) {
        // The allowance has admitted the size: a failure to allocate it now is the machine's.
        PassWalkEndingErrors();
        return Refuse("array refused: bounds that cannot be allocated");
    }
}

template <class T>
void ArrayReader::FillElements(bag::BagReader& elements, SafeArray& array) {
    const std::span<T> slots = array.Elements<T>();
    const auto store = [&](std::size_t i, const bag::ValueView& value, std::string_view key) {
        const bool stored = RunStep([&] {
            if constexpr (std::is_same_v<T, ObjectRef>) {
                // Each entry holds the element's object Stream, or a reference to one.
                const std::optional<std::span<const std::uint8_t>> bytes =
                    value.type == (vt::Array | vt::Byte) ? elements.BytesView(value) : std::nullopt;
                if (!bytes) RaiseError(errnum::TypeMismatch);
                const PathScope named(*m_context, key, true);
                ObjectRef element;
                if (m_objects->ReadElementObject(*bytes, nullptr, element))
                    slots[i] = std::move(element);
            } else if constexpr (std::is_same_v<T, Variant>) {
                if ((value.type & vt::Array) != 0 && m_context != nullptr) {
                    const PathScope named(*m_context, key, true);
                    slots[i] = DecodeVariantValue(elements, value);
                } else {
                    slots[i] = DecodeVariantValue(elements, value);
                }
            } else {
                if (value.type == ArrayElement<T>::type)
                    StoreExact(elements, value, slots[i]);
                else
                    array.SetAt(i, DecodeVariantValue(elements, value));
            }
        });
        if (!stored && m_context != nullptr && m_context->Reporting()) ReportElement(key);
    };
    if (elements.Count() >= slots.size()) {
        // Every element can have its entry: look each key up, in the order written.
        ElementKeys keys(array.Bounds());
        for (std::size_t i = 0;;) {
            if (const std::optional<bag::ValueView> value = elements.Find(keys.Key())) {
                // An integer stored with the element's own type is taken in the loop: nothing
                // there can fail, so it needs no step of its own.
                bool stored = false;
                if constexpr (std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t> ||
                              std::is_same_v<T, std::uint8_t>) {
                    std::int32_t v;
                    if (value->type == ArrayElement<T>::type &&
                        elements.SimpleLongValue(*value, v)) {
                        slots[i] = static_cast<T>(v);
                        stored = true;
                    }
                }
                if (!stored) store(i, *value, keys.Key());
            }
            if (++i == slots.size()) break;
            keys.Next();
        }
    } else {
        // Fewer entries than elements: visit the entries instead, so that the work follows the
        // bytes and not the declared size. The first entry of a key is the one a lookup would
        // find; the others are passed over.
        for (std::size_t e = 0; e < elements.Count(); ++e) {
            const std::optional<std::size_t> flat = FlatIndexOfKey(elements.KeyAt(e), array);
            if (!flat) continue;
            const std::optional<bag::ValueView> value = elements.Find(elements.KeyAt(e));
            if (value && value->offset == elements.ValueAt(e).offset)
                store(*flat, *value, elements.KeyAt(e));
        }
    }
}

void ArrayReader::FillArrayElements(bag::BagReader& elements, SafeArray& array) {
    if (array.size() == 0) return;
    switch (array.ElementType()) {
        case vt::Integer:
            FillElements<std::int16_t>(elements, array);
            break;
        case vt::Long:
            FillElements<std::int32_t>(elements, array);
            break;
        case vt::Single:
            FillElements<float>(elements, array);
            break;
        case vt::Double:
            FillElements<double>(elements, array);
            break;
        case vt::Currency:
            FillElements<Currency>(elements, array);
            break;
        case vt::Date:
            FillElements<Date>(elements, array);
            break;
        case vt::String:
            FillElements<std::string>(elements, array);
            break;
        case vt::Boolean:
            FillElements<VariantBool>(elements, array);
            break;
        case vt::Variant:
            FillElements<Variant>(elements, array);
            break;
        case vt::Byte:
            FillElements<std::uint8_t>(elements, array);
            break;
        case vt::Decimal:
            FillElements<Decimal>(elements, array);
            break;
        case vt::Object:
            if (m_objects != nullptr && m_context != nullptr)
                FillElements<ObjectRef>(elements, array);
            break;
        default:
            break;
    }
}

void ArrayReader::ReportElement(std::string_view key) {
    m_context->ReportFailedStepInArray(m_owner, m_property, "element not stored", key);
}

void ArrayReader::ReportRefusal(const Variant& result) {
    if (m_context == nullptr || result.IsArray()) return;
    m_context->ReportInArray(m_owner, m_property, 0, {}, m_refusal);
}

Variant ArrayReader::DecodeVariantValue(const Variant& value) {
    if (!value.IsArray()) return value;
    const ByteArray bytes = VariantToByteArray(value);
    std::unique_ptr<bag::BagReader> stream = LoadNestedBag(bytes.Span());
    if (!stream) return Variant();
    // Bytes of another kind are refused by the array reader too, so one check serves.
    Variant array = ReadArrayStream(*stream, std::nullopt);
    return array.IsNull() ? Variant() : std::move(array);
}

Variant ArrayReader::DecodeVariantValue(const bag::BagReader& bag, const bag::ValueView& value) {
    if ((value.type & vt::Array) == 0) return bag.Decode(value);
    const std::optional<std::span<const std::uint8_t>> bytes = bag.BytesView(value);
    if (!bytes) return DecodeVariantValue(bag.Decode(value));
    // Bytes that give no value become Empty, and the report hears why: they may have held an
    // object of a collection.
    std::unique_ptr<bag::BagReader> stream = LoadNestedBag(*bytes);
    if (!stream) {
        if (m_context != nullptr && m_context->Reporting())
            m_context->ReportInArray(m_owner, m_property, status::NotAStream,
                                     "Byte array is not a Stream",
                                     LoaderReason(*bytes, m_outermost));
        return Variant();
    }
    if (m_objects != nullptr)
        if (std::optional<Variant> object = DecodeElementObject(*bytes, *stream))
            return std::move(*object);
    Variant array = ReadArrayStream(*stream, std::nullopt);
    if (!array.IsArray() && m_context != nullptr && m_context->Reporting()) ReportRefusal(array);
    return array.IsNull() ? Variant() : std::move(array);
}

std::optional<Variant> ArrayReader::DecodeElementObject(std::span<const std::uint8_t> bytes,
                                                        bag::BagReader& stream) {
    const std::optional<std::int32_t> descriptor = ReadDescriptor(stream);
    if (!descriptor) return std::nullopt;
    const std::int16_t kind = DecodeStreamDescriptor(*descriptor).StreamKind;
    if (kind != StreamKindObject && kind != StreamKindReference) return std::nullopt;
    ObjectRef element;
    if (!m_objects->ReadElementObject(bytes, &stream, element)) return Variant();
    return Variant(std::move(element));
}

std::unique_ptr<bag::BagReader> ArrayReader::LoadNestedBag(std::span<const std::uint8_t> bytes) {
    std::optional<bag::BagReader> loaded = bag::BagReader::TryLoad(bytes);
    if (!loaded) return nullptr;
    return std::make_unique<bag::BagReader>(std::move(*loaded));
}

ByteArray ArrayReader::VariantToByteArray(const Variant& value) {
    try {
        return ByteArray::FromVariant(
            ChangeType(value, static_cast<VarType>(vt::Byte | vt::Array)));
    } catch (...) {
        PassWalkEndingErrors();
        return ByteArray(std::vector<std::uint8_t>{});
    }
}

}  // namespace replicor::stream
