#include "stream/array_writer.hpp"

#include <array>     // bounds keys, key text
#include <charconv>  // std::to_chars
#include <cstdint>   // indices
#include <span>      // bounds and elements

#include "control/run_context.hpp"
#include "platform/deep_stack.hpp"
#include "stream/envelope.hpp"

namespace replicor::stream {
namespace {

// Deeper arrays are stored as an empty bag, which the reader takes for an unreadable array.
constexpr int MaxStreamDimensions = 5;

constexpr std::array<std::string_view, MaxStreamDimensions> LowerBoundKeys{"D1", "D2", "D3", "D4",
                                                                           "D5"};
constexpr std::array<std::string_view, MaxStreamDimensions> UpperBoundKeys{"G1", "G2", "G3", "G4",
                                                                           "G5"};

// The element keys of an array in row order. Each key is derived from the previous one in a
// fixed buffer: only the indices that changed are formatted again, and nothing is allocated.
class ElementKeys {
  public:
    explicit ElementKeys(std::span<const ArrayBound> bounds) noexcept
        : m_dimensions(static_cast<int>(bounds.size())) {
        for (int d = 0; d < m_dimensions; ++d) {
            m_lower[d] = bounds[d].lower;
            m_upper[d] = bounds[d].Upper();
            m_index[d] = m_lower[d];
        }
        Format(0);
    }

    std::string_view Key() const noexcept { return {m_text.data(), m_length}; }

    // Only called while a next element exists, so no index leaves its bounds.
    void Next() noexcept {
        int d = m_dimensions - 1;
        while (d > 0 && m_index[d] == m_upper[d]) {
            m_index[d] = m_lower[d];
            --d;
        }
        ++m_index[d];
        Format(d);
    }

  private:
    void Format(int from) noexcept {
        char* p = m_text.data() + m_start[from];
        char* const end = m_text.data() + m_text.size();
        for (int d = from; d < m_dimensions; ++d) {
            if (d > from) {
                *p++ = '.';
                m_start[d] = static_cast<std::uint8_t>(p - m_text.data());
            }
            p = std::to_chars(p, end, m_index[d]).ptr;
        }
        m_length = static_cast<std::size_t>(p - m_text.data());
    }

    int m_dimensions;
    std::array<std::int32_t, MaxStreamDimensions> m_lower{};
    std::array<std::int32_t, MaxStreamDimensions> m_upper{};
    std::array<std::int32_t, MaxStreamDimensions> m_index{};
    std::array<std::uint8_t, MaxStreamDimensions> m_start{};
    // Five indices of at most 11 characters and four dots.
    std::array<char, 64> m_text{};
    std::size_t m_length = 0;
};

template <class T>
Variant ElementValue(const T& element) {
    return Variant(element);
}
inline Variant ElementValue(VariantBool element) {
    return Variant(element != VariantBool::False);
}

// Visits the elements in place, in buffer order, which is the row order of the element keys.
template <class T, class Write>
void ForEachElement(const SafeArray& array, Write&& write) {
    const std::span<const T> elements = array.Elements<T>();
    if (elements.empty()) return;
    ElementKeys keys(array.Bounds());
    for (std::size_t i = 0;;) {
        const T& element = elements[i];
        RunStep([&] { write(keys.Key(), element); });
        if (++i == elements.size()) break;
        keys.Next();
    }
}

}  // namespace

void ArrayWriter::WriteArrayProperty(bag::BagWriter& bag, std::string_view key,
                                     const Variant& value) {
    if (!value.IsArray()) {
        bag.WriteBytes(key, {});
        return;
    }
    WriteNestedEntry(bag, key,
                     [&](bag::BagWriter& stream) { WriteArrayStream(value.Array(), stream); });
}

void ArrayWriter::WriteArrayStream(const SafeArray& array, bag::BagWriter& stream) {
    DepthGuard level = m_context.EnterLevel();
    const int dimensions = array.Dimensions();
    if (dimensions > MaxStreamDimensions) return;

    const auto elementType = static_cast<VarType>(array.Type() & 255);
    RunStep([&] {
        stream.WriteLong(
            StreamDescriptorKey,
            EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindArray,
                                   dimensions == 0, std::nullopt, dimensions, elementType));
    });
    if (dimensions == 0) return;

    const std::span<const ArrayBound> bounds = array.Bounds();
    for (int d = 0; d < dimensions; ++d) {
        RunStep([&] { stream.WriteLong(LowerBoundKeys[d], bounds[d].lower); });
        RunStep([&] { stream.WriteLong(UpperBoundKeys[d], bounds[d].Upper()); });
    }
    RunStep([&] {
        WriteNestedEntry(stream, ArrayElementsKey,
                         [&](bag::BagWriter& elements) { WriteElements(array, elements); });
    });
}

void ArrayWriter::EncodeArrayElement(bag::BagWriter& elements, std::string_view key,
                                     const Variant& element) {
    if (element.IsArray()) {
        WriteNestedEntry(elements, key, [&](bag::BagWriter& stream) {
            WriteArrayStream(element.Array(), stream);
        });
        return;
    }
    elements.WriteProperty(key, element);
}

void ArrayWriter::WriteElements(const SafeArray& array, bag::BagWriter& elements) {
    // Scalars go to the bag as they are stored, never boxed on the heap; object references are
    // handed over too, and the bag's refusal passes them over.
    const auto plain = [&](std::string_view key, const auto& element) {
        elements.WriteProperty(key, ElementValue(element));
    };
    switch (array.ElementType()) {
        case vt::Long:
            ForEachElement<std::int32_t>(array, [&](std::string_view key, std::int32_t element) {
                elements.WriteLong(key, element);
            });
            break;
        case vt::String:
            ForEachElement<std::string>(array,
                                        [&](std::string_view key, const std::string& element) {
                                            elements.WriteString(key, element);
                                        });
            break;
        case vt::Variant:
            ForEachElement<Variant>(array, [&](std::string_view key, const Variant& element) {
                EncodeArrayElement(elements, key, element);
            });
            break;
        case vt::Integer:
            ForEachElement<std::int16_t>(array, plain);
            break;
        case vt::Single:
            ForEachElement<float>(array, plain);
            break;
        case vt::Double:
            ForEachElement<double>(array, plain);
            break;
        case vt::Currency:
            ForEachElement<Currency>(array, plain);
            break;
        case vt::Date:
            ForEachElement<Date>(array, plain);
            break;
        case vt::Object:
            ForEachElement<ObjectRef>(array, plain);
            break;
        case vt::Error:
            ForEachElement<ErrorValue>(array, plain);
            break;
        case vt::Boolean:
            ForEachElement<VariantBool>(array, plain);
            break;
        case vt::Decimal:
            ForEachElement<Decimal>(array, plain);
            break;
        case vt::Byte:
            ForEachElement<std::uint8_t>(array, plain);
            break;
        default:
            break;
    }
}

}  // namespace replicor::stream
