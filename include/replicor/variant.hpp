#pragma once
// Variant: the tagged value that every property, argument and bag entry travels in.

#include <cstdint>      // fixed-width scalar types
#include <memory>       // std::shared_ptr (ObjectRef), std::unique_ptr (array box)
#include <string>       // String values
#include <string_view>  // String construction
#include <type_traits>  // constructor constraints
#include <utility>      // std::move
#include <variant>      // the storage

#include "replicor/currency.hpp"
#include "replicor/date.hpp"
#include "replicor/decimal.hpp"
#include "replicor/error_value.hpp"
#include "replicor/export.hpp"
#include "replicor/var_type.hpp"

namespace replicor {

class Object;
class SafeArray;

/// A reference to a dispatch object; an empty reference is Nothing.
using ObjectRef = std::shared_ptr<Object>;

/// The Null value (no valid data), distinct from Empty (never assigned).
struct NullValue {
    friend constexpr bool operator==(NullValue, NullValue) noexcept { return true; }
};
inline constexpr NullValue Null{};

/// Boolean as the platform stores it in arrays and bags: 16 bits, True = -1, False = 0.
enum class VariantBool : std::int16_t { False = 0, True = -1 };

namespace detail {
/// Owns a SafeArray on the heap so that a Variant stays small; copies deep.
class REPLICOR_API ArrayBox {
  public:
    explicit ArrayBox(SafeArray array);
    ArrayBox(const ArrayBox& other);
    ArrayBox(ArrayBox&& other) noexcept;
    ArrayBox& operator=(const ArrayBox& other);
    ArrayBox& operator=(ArrayBox&& other) noexcept;
    ~ArrayBox();

    SafeArray& Get() noexcept { return *m_array; }
    const SafeArray& Get() const noexcept { return *m_array; }

  private:
    std::unique_ptr<SafeArray> m_array;
};
}  // namespace detail

/// A value of exactly one of the types of `vt`: Empty, Null, Integer (int16), Long (int32),
/// Single, Double, Currency, Date, String, Object, Error, Boolean, Decimal, Byte, or an array.
/// The constructors take the exact C++ type, so the type of a value is never guessed.
class REPLICOR_API Variant {
  public:
    /// Empty.
    Variant() noexcept = default;
    Variant(const Variant&) = default;
    Variant& operator=(const Variant&) = default;
    /// A moved-from Variant is Empty, never a half-moved array.
    Variant(Variant&& other) noexcept : m_value(std::move(other.m_value)) {
        other.m_value.emplace<std::monostate>();
    }
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            m_value = std::move(other.m_value);
            other.m_value.emplace<std::monostate>();
        }
        return *this;
    }
    ~Variant() = default;
    Variant(NullValue) noexcept : m_value(NullValue{}) {}
    Variant(std::int16_t v) noexcept : m_value(v) {}
    Variant(std::int32_t v) noexcept : m_value(v) {}
    Variant(float v) noexcept : m_value(v) {}
    Variant(double v) noexcept : m_value(v) {}
    Variant(Currency v) noexcept : m_value(v) {}
    Variant(Date v) noexcept : m_value(v) {}
    Variant(std::string v) noexcept : m_value(std::move(v)) {}
    Variant(std::string_view v) : m_value(std::string(v)) {}
    Variant(const char* v) : m_value(std::string(v)) {}
    Variant(ObjectRef v) noexcept : m_value(std::move(v)) {}
    template <class T>
    requires(std::is_base_of_v<Object, T> && !std::is_same_v<T, Object>)
        Variant(std::shared_ptr<T> v)
    noexcept : m_value(ObjectRef(std::move(v))) {}
    Variant(std::nullptr_t) noexcept : m_value(ObjectRef()) {}
    Variant(ErrorValue v) noexcept : m_value(v) {}
    Variant(bool v) noexcept : m_value(v) {}
    Variant(Decimal v) noexcept : m_value(v) {}
    Variant(std::uint8_t v) noexcept : m_value(v) {}
    Variant(SafeArray array);

    /// The type code; an array gives its element type with `vt::Array` added.
    VarType Type() const noexcept;

    bool IsEmpty() const noexcept { return m_value.index() == 0; }
    bool IsNull() const noexcept { return m_value.index() == 1; }
    bool IsArray() const noexcept { return std::holds_alternative<detail::ArrayBox>(m_value); }
    /// True for an object reference, Nothing included.
    bool IsObject() const noexcept { return std::holds_alternative<ObjectRef>(m_value); }

    /// True when the value is held as exactly T (SafeArray for arrays).
    template <class T>
    bool Holds() const noexcept {
        if constexpr (std::is_same_v<T, SafeArray>)
            return IsArray();
        else
            return std::holds_alternative<T>(m_value);
    }

    /// The value as exactly T, or nullptr; no conversion.
    template <class T>
    const T* GetIf() const noexcept {
        if constexpr (std::is_same_v<T, SafeArray>)
            return IsArray() ? &Array() : nullptr;
        else
            return std::get_if<T>(&m_value);
    }
    template <class T>
    T* GetIf() noexcept {
        if constexpr (std::is_same_v<T, SafeArray>)
            return IsArray() ? &Array() : nullptr;
        else
            return std::get_if<T>(&m_value);
    }

    /// The value as exactly T; Error 13 when it holds another type. Use ChangeType to convert.
    template <class T>
    const T& Get() const {
        if (const T* p = GetIf<T>()) return *p;
        ThrowTypeMismatch();
    }
    template <class T>
    T& Get() {
        if (T* p = GetIf<T>()) return *p;
        ThrowTypeMismatch();
    }

    /// The array held; Error 13 when the value is not an array.
    const SafeArray& Array() const;
    SafeArray& Array();

    /// The object reference held (Nothing included); Error 13 for any other value.
    const ObjectRef& Object() const { return Get<ObjectRef>(); }

    /// Same type and same value: arrays element by element, objects by identity, Single and
    /// Double bit-exact except that 0.0 equals -0.0 and NaN never equals.
    friend REPLICOR_API bool operator==(const Variant& a, const Variant& b);

  private:
    [[noreturn]] static void ThrowTypeMismatch();

    using Storage = std::variant<std::monostate, NullValue, std::int16_t, std::int32_t, float,
                                 double, Currency, Date, std::string, ObjectRef, ErrorValue, bool,
                                 Decimal, std::uint8_t, detail::ArrayBox>;
    Storage m_value;
};

}  // namespace replicor
