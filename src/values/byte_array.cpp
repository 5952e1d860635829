/*
 * Converts between a Variant holding a one-dimensional Byte SafeArray and ByteArray, which keeps
 * the bytes, the lower bound and whether the array is allocated. A value of any other kind, or
 * with more than one dimension, raises TypeMismatch. An unallocated array becomes a default
 * ByteArray, and that maps back to an empty Byte SafeArray. LBound and UBound raise
 * SubscriptOutOfRange on it.
 */
#include "replicor/byte_array.hpp"

#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"

namespace replicor {

namespace {
const SafeArray& OneDimensionalBytes(const Variant& value) {
    const SafeArray* array = value.GetIf<SafeArray>();
    if (!array || array->ElementType() != vt::Byte || array->Dimensions() > 1)
        RaiseError(errnum::TypeMismatch);
    return *array;
}
}  // namespace

ByteArray ByteArray::FromVariant(const Variant& value) {
    const SafeArray& array = OneDimensionalBytes(value);
    if (!array.IsAllocated()) return ByteArray();
    return ByteArray(array.Elements<std::uint8_t>(), array.LBound());
}

ByteArray ByteArray::FromVariant(Variant&& value) {
    const SafeArray& checked = OneDimensionalBytes(value);
    if (!checked.IsAllocated()) return ByteArray();
    const std::int32_t lower = checked.LBound();
    // The lower bound is read before the elements are moved out of the Variant.
    return ByteArray(std::move(value.Array()).TakeElements<std::uint8_t>(), lower);
}

Variant ByteArray::ToVariant() const& {
    if (!m_allocated) return Variant(SafeArray(vt::Byte));
    return Variant(SafeArray::FromVector(m_bytes, m_lower));
}

Variant ByteArray::ToVariant() && {
    if (!m_allocated) return Variant(SafeArray(vt::Byte));
    Variant result(SafeArray::FromVector(std::move(m_bytes), m_lower));
    // The moved-from ByteArray is left unallocated, so its bounds raise instead of reporting stale
    // values.
    m_bytes.clear();
    m_allocated = false;
    m_lower = 0;
    return result;
}

std::int32_t ByteArray::LBound() const {
    if (!m_allocated) RaiseError(errnum::SubscriptOutOfRange);
    return m_lower;
}

std::int32_t ByteArray::UBound() const {
    if (!m_allocated) RaiseError(errnum::SubscriptOutOfRange);
    // Computed in 64 bits: lower 1 with 3 bytes gives 3, and an allocated empty array with lower 0
    // gives -1.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(m_lower) +
                                     static_cast<std::int64_t>(m_bytes.size()) - 1);
}

}  // namespace replicor
