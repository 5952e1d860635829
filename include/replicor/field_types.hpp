#pragma once
// Field types: the VarType that each C++ type of a property, parameter or result is declared as,
// and the conversion of its values both ways. ClassBuilder (class_builder.hpp) uses it; a host
// only meets it through the declared types its TypeInfo shows.
//
// Every C++ type is declared as the type of the closed set that holds each of its values
// exactly (docs/guide.md, "C++ types", has the whole table with ranges and edges):
//
//   int16_t Integer, int32_t Long, float Single, double Double, Currency, Date, std::string
//   (std::string_view, const char* results) String, bool Boolean, Decimal, uint8_t Byte,
//   ErrorValue Error, Variant Variant, ObjectRef / std::shared_ptr<U> / std::unique_ptr<U>
//   Object, SafeArray the array type you declare; int8_t Integer, uint16_t Long, uint32_t
//   Double, the 64-bit integers Decimal, an enumeration as its underlying integer (Long, or
//   Decimal when 64 bits wide), std::optional<T> and std::variant<A...> Variant, a
//   std::chrono::system_clock time point (std::chrono::sys_days among them) Date to the
//   millisecond, an integer std::chrono::duration Decimal seconds, std::chrono::duration<double>
//   Double seconds;
//   std::vector, std::array, std::list, std::deque, std::set and std::unordered_set of E a
//   one-dimensional array (from 0) of E's element type: E's own type for the types above,
//   Variant for optionals, std::variants and nested containers (each element then holds its
//   array); std::map and std::unordered_map a two-dimensional Variant array of n rows
//   (key, value), ordered by key.
//
// Conversions of incoming values: ChangeType to the declared type first, then to the C++ type:
// 6 a value outside the C++ type's range, 13 a value that does not convert (an object of another
// class, an array of another element type or shape), 9 an array whose length a std::array or a
// map's two columns cannot take, 457 a key or set element given twice, 94 Null where no Null is
// held. An unordered container is written in the order of its keys, so equal containers give
// equal Streams.

#include <algorithm>      // ordering unordered containers
#include <array>          // std::array properties
#include <chrono>         // time points and durations
#include <cmath>          // NaN keys
#include <concepts>       // std::totally_ordered
#include <cstddef>        // std::size_t
#include <cstdint>        // fixed-width integers
#include <deque>          // std::deque properties
#include <limits>         // integer ranges
#include <list>           // std::list properties
#include <map>            // std::map properties
#include <memory>         // std::shared_ptr, std::unique_ptr, std::weak_ptr
#include <optional>       // optional properties
#include <set>            // std::set properties
#include <string>         // String values
#include <string_view>    // String parameters
#include <type_traits>    // classification
#include <typeinfo>       // an owned object's exact class
#include <unordered_map>  // std::unordered_map properties
#include <unordered_set>  // std::unordered_set properties
#include <utility>        // std::move, std::in_range, std::index_sequence
#include <variant>        // std::variant properties
#include <vector>         // std::vector properties, element buffers

#include "replicor/change_type.hpp"
#include "replicor/decimal.hpp"
#include "replicor/error.hpp"
#include "replicor/export.hpp"
#include "replicor/object.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/variant.hpp"

namespace replicor::detail {

// --- The conversions' own errors and arithmetic (src/objects/field_types.cpp).

/// The number raised for a key or set element that a map or set is given twice.
inline constexpr std::int32_t DuplicateKey = 457;

/// Error 457, "This key is already associated with an element of this collection".
[[noreturn]] REPLICOR_API void RaiseDuplicateKey();

/// Error 13 for an object that a std::unique_ptr<U> property cannot own: an object of a class
/// derived from U (`derived`: owning it as a U would cut it), or one held elsewhere too whose
/// class cannot be copied.
[[noreturn]] REPLICOR_API void RaiseCannotOwn(bool derived);

/// An array result made to carry its declared element type: an unallocated array of another
/// element type becomes an unallocated array of the declared one, anything else goes through
/// ChangeType.
REPLICOR_API Variant ConformArray(Variant value, VarType declared);

/// A Double rounded half to even into a 32-bit unsigned integer; Error 6 outside its range.
REPLICOR_API std::uint32_t DoubleToUInt32(double value);

/// Decimal seconds from a tick count (magnitude and sign) of `factor` / 10^scale seconds each;
/// the product stays below 2^96 (checked where the duration type is accepted).
REPLICOR_API Decimal DecimalFromTicks(std::uint64_t magnitude, bool negative, std::uint64_t factor,
                                      int scale) noexcept;

/// The tick count (magnitude, and its sign in `negative`) of Decimal seconds, rounded half to
/// even; Error 6 beyond 64 bits.
REPLICOR_API std::uint64_t TicksFromDecimal(const Decimal& seconds, std::uint64_t factor, int scale,
                                            bool& negative);

/// The Date of a system-clock tick count of `nanosecondsPerTick` each, to the nearest
/// millisecond; Error 6 outside the years 100 to 9999.
REPLICOR_API Date DateFromTicks(std::int64_t ticks, std::int64_t nanosecondsPerTick);

/// The system-clock ticks of a Date: its millisecond, then the tick at or before it; Error 6
/// for a Date out of range or a count beyond 64 bits.
REPLICOR_API std::int64_t TicksFromDate(Date date, std::int64_t nanosecondsPerTick);

/// Whether `back`, a value converted to an alternative of a std::variant and back, is `original`
/// unchanged (same type and value; a scalar of another type converted back to the original's).
REPLICOR_API bool HoldsSameValue(Variant back, const Variant& original);

// --- Classification.

/// True for ObjectRef and std::shared_ptr<U> with U derived from Object.
template <class X>
struct IsObjectPtr : std::false_type {};
template <class U>
struct IsObjectPtr<std::shared_ptr<U>> : std::bool_constant<std::is_base_of_v<Object, U>> {};

/// True for std::unique_ptr<U> with U derived from Object: an object property that owns it.
template <class X>
struct IsOwnedObject : std::false_type {};
template <class U>
struct IsOwnedObject<std::unique_ptr<U>> : std::bool_constant<std::is_base_of_v<Object, U>> {
    using Class = U;
};

/// True for std::optional<T>; `Value` is T.
template <class X>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {
    using Value = V;
};

/// True for std::variant<A...>.
template <class X>
struct IsStdVariant : std::false_type {};
template <class... A>
struct IsStdVariant<std::variant<A...>> : std::true_type {};

/// True for std::vector<E> with the standard allocator, whose buffer a SafeArray can take over.
template <class X>
struct IsPlainVector : std::false_type {};
template <class E>
struct IsPlainVector<std::vector<E>> : std::true_type {};

/// A standard sequence: its element, whether it is a set (unique elements), whether its order
/// is its own or must be made (unordered), and a fixed length (std::array).
template <class E, bool IsSet = false, bool Unordered = false, bool Fixed = false,
          std::size_t Length = 0>
struct SequenceKind : std::true_type {
    using Element = E;
    static constexpr bool set = IsSet;
    static constexpr bool unordered = Unordered;
    static constexpr bool fixed = Fixed;
    static constexpr std::size_t length = Length;
};
template <class X>
struct SequenceTraits : std::false_type {};
template <class E, class A>
struct SequenceTraits<std::vector<E, A>> : SequenceKind<E> {};
template <class E, std::size_t N>
struct SequenceTraits<std::array<E, N>> : SequenceKind<E, false, false, true, N> {};
template <class E, class A>
struct SequenceTraits<std::list<E, A>> : SequenceKind<E> {};
template <class E, class A>
struct SequenceTraits<std::deque<E, A>> : SequenceKind<E> {};
template <class E, class C, class A>
struct SequenceTraits<std::set<E, C, A>> : SequenceKind<E, true> {};
template <class E, class H, class Q, class A>
struct SequenceTraits<std::unordered_set<E, H, Q, A>> : SequenceKind<E, true, true> {};

/// A standard map: its key and mapped types, and whether its order must be made.
template <class K, class V, bool Unordered>
struct MapKind : std::true_type {
    using Key = K;
    using Mapped = V;
    static constexpr bool unordered = Unordered;
};
template <class X>
struct MapTraits : std::false_type {};
template <class K, class V, class C, class A>
struct MapTraits<std::map<K, V, C, A>> : MapKind<K, V, false> {};
template <class K, class V, class H, class Q, class A>
struct MapTraits<std::unordered_map<K, V, H, Q, A>> : MapKind<K, V, true> {};

/// True for a time point of std::chrono::system_clock (the clock with a calendar).
template <class X>
struct IsSysTime : std::false_type {};
template <class D>
struct IsSysTime<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};

/// True for a time point of any other clock.
template <class X>
struct IsOtherTime : std::false_type {};
template <class C, class D>
struct IsOtherTime<std::chrono::time_point<C, D>>
    : std::bool_constant<!std::is_same_v<C, std::chrono::system_clock>> {};

/// True for std::chrono::duration<R, P>.
template <class X>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

/// True for std::weak_ptr<U>.
template <class X>
struct IsWeakPtr : std::false_type {};
template <class U>
struct IsWeakPtr<std::weak_ptr<U>> : std::true_type {};

/// The type in which a parameter or result of type P travels: string views become strings.
template <class P>
struct HeldImpl {
    using type = P;
};
template <>
struct HeldImpl<std::string_view> {
    using type = std::string;
};
template <>
struct HeldImpl<const char*> {
    using type = std::string;
};
template <class P>
using Held = typename HeldImpl<std::remove_cvref_t<P>>::type;

/// The character types: text, never numbers.
template <class X>
constexpr bool IsCharacter() {
    return std::is_same_v<X, char> || std::is_same_v<X, wchar_t> || std::is_same_v<X, char8_t> ||
           std::is_same_v<X, char16_t> || std::is_same_v<X, char32_t>;
}

/// True for the integer types that travel as a wider type of the closed set: int8_t, uint16_t,
/// uint32_t and the 64-bit integers (whatever their spelling: long, long long, size_t, ...).
template <class X>
constexpr bool IsWidenedInteger() {
    if constexpr (!std::is_integral_v<X> || std::is_same_v<X, bool> || IsCharacter<X>())
        return false;
    else
        return !std::is_same_v<X, std::int16_t> && !std::is_same_v<X, std::int32_t> &&
               !std::is_same_v<X, std::uint8_t>;
}

/// The C++ type of the closed set a widened integer travels as: the narrowest that holds every
/// value exactly. uint32_t goes as Double (53 exact bits), not Decimal: a plain number every
/// reader of a Stream knows, converted without 96-bit arithmetic.
template <class X>
using WidenedCarrier = std::conditional_t<
    sizeof(X) == 1, std::int16_t,
    std::conditional_t<
        sizeof(X) == 2, std::conditional_t<std::is_signed_v<X>, std::int16_t, std::int32_t>,
        std::conditional_t<sizeof(X) == 4,
                           std::conditional_t<std::is_signed_v<X>, std::int32_t, double>,
                           Decimal>>>;

/// The integer type an enumeration travels through: its underlying type when that is 64 bits
/// wide, otherwise int32_t (declared Long).
template <class E>
using EnumCarrier = std::conditional_t<(sizeof(std::underlying_type_t<E>) > 4),
                                       std::underlying_type_t<E>, std::int32_t>;

/// Error 6 (Overflow) unless `value` lies in the range of integer type To.
template <class To, class From>
To CheckedInteger(From value) {
    if (!std::in_range<To>(value)) RaiseError(errnum::Overflow);
    return static_cast<To>(value);
}

/// The integer of type To with this magnitude and sign; Error 6 outside To's range.
template <class To>
To SignedInteger(std::uint64_t magnitude, bool negative) {
    if (!negative || magnitude == 0) return CheckedInteger<To>(magnitude);
    if constexpr (std::is_unsigned_v<To>) {
        RaiseError(errnum::Overflow);
    } else {
        // -magnitude = -(magnitude - 1) - 1 reaches the minimum without overflowing.
        if (magnitude - 1 > static_cast<std::uint64_t>(std::numeric_limits<To>::max()))
            RaiseError(errnum::Overflow);
        return static_cast<To>(-static_cast<To>(magnitude - 1) - 1);
    }
}

/// The period of a duration as decimal seconds: each tick is factor / 10^scale seconds. Valid
/// for a positive period whose denominator has no prime factors but 2 and 5 (1/1000, 60/1,
/// 1/1024, ...), so every tick count is a finite decimal.
template <class Period>
struct DecimalPeriod {
    static constexpr int CountFactor(std::intmax_t n, std::intmax_t f) {
        int count = 0;
        for (; n % f == 0; n /= f)
            ++count;
        return count;
    }
    static constexpr std::intmax_t Strip(std::intmax_t n, std::intmax_t f) {
        for (; n % f == 0; n /= f) {
        }
        return n;
    }
    static constexpr std::uint64_t Pow10(int n) {
        std::uint64_t p = 1;
        for (; n > 0; --n)
            p *= 10;
        return p;
    }
    static constexpr int twos = CountFactor(Period::den, 2);
    static constexpr int fives = CountFactor(Period::den, 5);
    static constexpr int scale = twos > fives ? twos : fives;
    static constexpr bool valid = Period::num > 0 &&
                                  Strip(Strip(Period::den, 2), 5) == 1 && scale <= 18 &&
                                  static_cast<std::uint64_t>(Period::num) <=
                                      0xFFFFFFFFu / (Pow10(scale) / Period::den);
    static constexpr std::uint64_t factor = valid ? Pow10(scale) /
                                                        static_cast<std::uint64_t>(Period::den) *
                                                        static_cast<std::uint64_t>(Period::num)
                                                  : 0;
};

/// True for a duration declared as seconds: an integer count of a decimal period whose every
/// value stays below 2^96 as a Decimal (its factor has at most 32 bits), or a double count of
/// seconds.
template <class R, class P>
constexpr bool IsSupportedDuration() {
    if constexpr (std::is_same_v<R, double>)
        return P::num == 1 && P::den == 1;
    else if constexpr (std::is_integral_v<R> && !std::is_same_v<R, bool> && !IsCharacter<R>())
        return sizeof(R) <= 8 && DecimalPeriod<P>::valid;
    else
        return false;
}

/// True for a system-clock time point whose ticks are a whole number of nanoseconds, counted
/// in a signed integer of at most 64 bits.
template <class D>
constexpr bool IsSupportedSysTime() {
    using R = typename D::rep;
    using P = typename D::period;
    if constexpr (!std::is_integral_v<R> || !std::is_signed_v<R> || sizeof(R) > 8)
        return false;
    else
        return P::num > 0 && P::num <= std::numeric_limits<std::int64_t>::max() / 1000000000 &&
               (P::num * 1000000000) % P::den == 0;
}

// --- Scalars: the C++ types that travel as one value of the closed set (their carrier).

template <class X>
constexpr bool IsClosedScalar() {
    return std::is_same_v<X, std::int16_t> || std::is_same_v<X, std::int32_t> ||
           std::is_same_v<X, float> || std::is_same_v<X, double> || std::is_same_v<X, Currency> ||
           std::is_same_v<X, Date> || std::is_same_v<X, std::string> ||
           std::is_same_v<X, ErrorValue> || std::is_same_v<X, Decimal> ||
           std::is_same_v<X, std::uint8_t> || std::is_same_v<X, bool>;
}

/// How a scalar C++ type travels: `Carrier`, a type of the closed set; `Encode` to it and
/// `Decode` from it (Error 6 where the C++ type's range is smaller). Not valid for other types.
template <class X>
struct Scalar {
    static constexpr bool valid = false;
};

template <class X>
requires(IsClosedScalar<X>()) struct Scalar<X> {
    static constexpr bool valid = true;
    using Carrier = X;
    static const X& Encode(const X& value) noexcept { return value; }
    static X Decode(X value) noexcept { return value; }
};

template <>
struct Scalar<VariantBool> {
    static constexpr bool valid = true;
    using Carrier = bool;
    static bool Encode(VariantBool value) noexcept { return value == VariantBool::True; }
    static VariantBool Decode(bool value) noexcept {
        return value ? VariantBool::True : VariantBool::False;
    }
};

template <class X>
requires(IsWidenedInteger<X>()) struct Scalar<X> {
    static constexpr bool valid = true;
    using Carrier = WidenedCarrier<X>;
    static Carrier Encode(X value) noexcept {
        if constexpr (std::is_same_v<Carrier, Decimal>) {
            if constexpr (std::is_signed_v<X>)
                return MakeDecimal(static_cast<std::int64_t>(value));
            else
                return MakeDecimal(static_cast<std::uint64_t>(value));
        } else {
            return static_cast<Carrier>(value);
        }
    }
    static X Decode(Carrier value) {
        if constexpr (std::is_same_v<Carrier, double>)
            return static_cast<X>(DoubleToUInt32(value));
        else if constexpr (std::is_same_v<Carrier, Decimal> && std::is_signed_v<X>)
            return static_cast<X>(DecimalToInt64(value));
        else if constexpr (std::is_same_v<Carrier, Decimal>)
            return static_cast<X>(DecimalToUInt64(value));
        else
            return CheckedInteger<X>(value);
    }
};

template <class X>
requires(std::is_enum_v<X>) struct Scalar<X> {
    static constexpr bool valid = true;
    using Through = Scalar<EnumCarrier<X>>;
    using Carrier = typename Through::Carrier;
    static Carrier Encode(X value) {
        return Through::Encode(
            CheckedInteger<EnumCarrier<X>>(static_cast<std::underlying_type_t<X>>(value)));
    }
    static X Decode(Carrier value) {
        return static_cast<X>(CheckedInteger<std::underlying_type_t<X>>(Through::Decode(value)));
    }
};

template <class X>
requires(IsSysTime<X>::value&& IsSupportedSysTime<typename X::duration>()) struct Scalar<X> {
    static constexpr bool valid = true;
    using Carrier = Date;
    using Period = typename X::period;
    static constexpr std::int64_t nanosecondsPerTick = Period::num * 1000000000 / Period::den;
    static Date Encode(X value) {
        return DateFromTicks(static_cast<std::int64_t>(value.time_since_epoch().count()),
                             nanosecondsPerTick);
    }
    static X Decode(Date value) {
        return X(typename X::duration(
            CheckedInteger<typename X::rep>(TicksFromDate(value, nanosecondsPerTick))));
    }
};

template <class X>
requires(IsDuration<X>::value&&
             IsSupportedDuration<typename X::rep, typename X::period>()) struct Scalar<X> {
    static constexpr bool valid = true;
    using Rep = typename X::rep;
    using Carrier = std::conditional_t<std::is_same_v<Rep, double>, double, Decimal>;
    using Period = DecimalPeriod<typename X::period>;
    static Carrier Encode(X value) noexcept {
        if constexpr (std::is_same_v<Rep, double>) {
            return value.count();
        } else {
            const Rep count = value.count();
            bool negative = false;
            if constexpr (std::is_signed_v<Rep>) negative = count < 0;
            // The magnitude of the most negative count fits 64 unsigned bits.
            const auto magnitude = negative ? 0 - static_cast<std::uint64_t>(count)
                                            : static_cast<std::uint64_t>(count);
            return DecimalFromTicks(magnitude, negative, Period::factor, Period::scale);
        }
    }
    static X Decode(const Carrier& value) {
        if constexpr (std::is_same_v<Rep, double>) {
            return X(value);
        } else {
            bool negative = false;
            const std::uint64_t magnitude =
                TicksFromDecimal(value, Period::factor, Period::scale, negative);
            return X(SignedInteger<Rep>(magnitude, negative));
        }
    }
};

/// The VarType of a type of the closed set.
template <class C>
constexpr VarType CarrierVarType() {
    if constexpr (std::is_same_v<C, bool>)
        return vt::Boolean;
    else
        return ArrayElement<C>::type;
}

/// The VarType of a scalar C++ type, or Empty when it is not one.
template <class X>
constexpr VarType ScalarVarType() {
    if constexpr (Scalar<X>::valid)
        return CarrierVarType<typename Scalar<X>::Carrier>();
    else
        return vt::Empty;
}

// --- What a type may be, and why not.

/// Why a C++ type cannot be a property, parameter, result, element or value (None: it can).
/// Each reason has its own message at compile time (CheckSupported).
enum class Refusal {
    None,
    RawPointer,
    WeakPointer,
    OwnedInContainer,
    Character,
    OtherClock,
    Duration,
    SysTime,
    UnorderedObjects,
    NoOrder,
    Other,
};

template <class X>
constexpr Refusal RefusalOf();

/// Why X cannot be an element of a container or a map's value.
template <class X>
constexpr Refusal ElementRefusal() {
    if constexpr (IsOwnedObject<X>::value)
        return Refusal::OwnedInContainer;
    else if constexpr (std::is_same_v<X, SafeArray>)
        return Refusal::Other;
    else
        return RefusalOf<X>();
}

/// Why X cannot be a set's element or a map's key: only scalars can, and an unordered one needs
/// an order to be written in.
template <class X, bool unordered>
constexpr Refusal KeyRefusal() {
    if constexpr (IsObjectPtr<X>::value || IsOwnedObject<X>::value)
        return Refusal::UnorderedObjects;
    else if constexpr (!Scalar<X>::valid)
        return RefusalOf<X>() == Refusal::None ? Refusal::Other : RefusalOf<X>();
    else if constexpr (unordered && !std::totally_ordered<X> && !std::is_floating_point_v<X>)
        return Refusal::NoOrder;
    else
        return Refusal::None;
}

/// Why an alternative of a std::variant cannot be one (std::monostate can: it is Empty).
template <class X>
constexpr Refusal AlternativeRefusal() {
    if constexpr (std::is_same_v<X, std::monostate>)
        return Refusal::None;
    else
        return ElementRefusal<X>();
}

template <class... A>
constexpr Refusal FirstRefusal(Refusal first, A... rest) {
    if constexpr (sizeof...(A) == 0)
        return first;
    else
        return first != Refusal::None ? first : FirstRefusal(rest...);
}

template <class X>
struct VariantRefusal;
template <class... A>
struct VariantRefusal<std::variant<A...>> {
    static constexpr Refusal value = FirstRefusal(AlternativeRefusal<A>()..., Refusal::None);
};

template <class X>
constexpr Refusal RefusalOf() {
    if constexpr (std::is_same_v<X, Variant> || std::is_same_v<X, SafeArray> ||
                  IsObjectPtr<X>::value || IsOwnedObject<X>::value || Scalar<X>::valid) {
        return Refusal::None;
    } else if constexpr (std::is_pointer_v<X> || std::is_member_pointer_v<X>) {
        return Refusal::RawPointer;
    } else if constexpr (IsWeakPtr<X>::value) {
        return Refusal::WeakPointer;
    } else if constexpr (IsCharacter<X>()) {
        return Refusal::Character;
    } else if constexpr (IsOtherTime<X>::value) {
        return Refusal::OtherClock;
    } else if constexpr (IsSysTime<X>::value) {
        return Refusal::SysTime;
    } else if constexpr (IsDuration<X>::value) {
        return Refusal::Duration;
    } else if constexpr (IsOptional<X>::value) {
        // An optional holds a value: a scalar or a container, never an object or a Variant.
        using V = typename IsOptional<X>::Value;
        if constexpr (Scalar<V>::valid || SequenceTraits<V>::value || MapTraits<V>::value)
            return ElementRefusal<V>();
        else if constexpr (IsOwnedObject<V>::value || IsObjectPtr<V>::value)
            return Refusal::Other;
        else
            return RefusalOf<V>() == Refusal::None ? Refusal::Other : RefusalOf<V>();
    } else if constexpr (IsStdVariant<X>::value) {
        return VariantRefusal<X>::value;
    } else if constexpr (SequenceTraits<X>::value) {
        using E = typename SequenceTraits<X>::Element;
        if constexpr (SequenceTraits<X>::set)
            return KeyRefusal<E, SequenceTraits<X>::unordered>();
        else
            return ElementRefusal<E>();
    } else if constexpr (MapTraits<X>::value) {
        using Tr = MapTraits<X>;
        return FirstRefusal(KeyRefusal<typename Tr::Key, Tr::unordered>(),
                            ElementRefusal<typename Tr::Mapped>());
    } else {
        return Refusal::Other;
    }
}

/// True for the C++ types a property, parameter or result may have.
template <class X>
constexpr bool IsSupported() {
    return RefusalOf<X>() == Refusal::None;
}

/// Stops a type that cannot be declared, with what to use instead.
template <class X>
constexpr void CheckSupported() {
    constexpr Refusal why = RefusalOf<X>();
    static_assert(why != Refusal::RawPointer,
                  "a raw pointer owns nothing that a copy or a Stream could rebuild: hold the "
                  "object in std::shared_ptr<U> (shared), std::unique_ptr<U> (owned) or "
                  "ObjectRef, and text in std::string");
    static_assert(why != Refusal::WeakPointer,
                  "std::weak_ptr keeps nothing alive, so a copy or a Stream could not hold it: "
                  "hold std::shared_ptr<U> and set the control's TrackObjects, which keeps a "
                  "shared object one object and a back link a closed cycle");
    static_assert(why != Refusal::OwnedInContainer,
                  "std::unique_ptr<U> is an object property of its own, not an element or a "
                  "map's value: hold std::shared_ptr<U> in containers");
    static_assert(why != Refusal::Character,
                  "a character type is text, not a number: use std::string (or int8_t / "
                  "uint8_t for small numbers)");
    static_assert(why != Refusal::OtherClock,
                  "only a std::chrono::system_clock time point has a date: keep a steady_clock "
                  "reading as a std::chrono::duration");
    static_assert(why != Refusal::SysTime,
                  "a time point is declared as a Date: its ticks must be a whole number of "
                  "nanoseconds counted in a signed integer (sys_days, sys_seconds, "
                  "system_clock::time_point, ...)");
    static_assert(why != Refusal::Duration,
                  "a duration is declared as seconds: count it in an integer with a decimal "
                  "period (nanoseconds to years, std::milli, std::ratio<60>, ...) or in double "
                  "seconds (std::chrono::duration<double>)");
    static_assert(why != Refusal::UnorderedObjects,
                  "a set of objects, or a map keyed by objects, has no order that a Stream could "
                  "keep: use std::vector<std::shared_ptr<U>>, or a map keyed by a value");
    static_assert(why != Refusal::NoOrder,
                  "an unordered container is written in the order of its keys, so that equal "
                  "containers give equal Streams: its key type needs operator<");
    static_assert(why != Refusal::Other,
                  "no VarType for this C++ type: use an integer (not a character type), float, "
                  "double, Currency, Date, Decimal, ErrorValue, std::string, bool, an "
                  "enumeration, a std::chrono system_clock time point or duration, "
                  "std::optional<T>, std::variant<A...>, Variant, ObjectRef, std::shared_ptr<U>, "
                  "std::unique_ptr<U>, SafeArray, or a std::vector, std::array, std::list, "
                  "std::deque, std::set, std::unordered_set, std::map or std::unordered_map of "
                  "them (see docs/guide.md, \"C++ types\")");
}

// --- Declared types.

/// The C++ type in which a SafeArray holds elements of type E: a scalar's carrier (Boolean as
/// VariantBool), ObjectRef for objects, Variant for everything else (optionals, std::variants,
/// and nested containers, each element holding its array).
template <class E>
struct ElementStorageImpl {
    using type = Variant;
};
template <class E>
requires(Scalar<E>::valid) struct ElementStorageImpl<E> {
    using Carrier = typename Scalar<E>::Carrier;
    using type = std::conditional_t<std::is_same_v<Carrier, bool>, VariantBool, Carrier>;
};
template <class E>
requires(IsObjectPtr<E>::value) struct ElementStorageImpl<E> {
    using type = ObjectRef;
};
template <class E>
using ElementStorage = typename ElementStorageImpl<E>::type;

/// The element VarType of a container of E, or Empty when E cannot be an element.
template <class E>
constexpr VarType ElementVarType() {
    if constexpr (ElementRefusal<E>() != Refusal::None)
        return vt::Empty;
    else
        return ArrayElement<ElementStorage<E>>::type;
}

/// The declared VarType of X; `elementType` is a SafeArray's (0: any array).
template <class X>
constexpr VarType DeclaredVarType(VarType elementType = 0) {
    if constexpr (std::is_same_v<X, Variant> || IsOptional<X>::value || IsStdVariant<X>::value)
        return vt::Variant;
    else if constexpr (IsObjectPtr<X>::value || IsOwnedObject<X>::value)
        return vt::Object;
    else if constexpr (std::is_same_v<X, SafeArray>)
        return static_cast<VarType>(vt::Array | (elementType & vt::TypeMask));
    else if constexpr (SequenceTraits<X>::value)
        return static_cast<VarType>(vt::Array |
                                    ElementVarType<typename SequenceTraits<X>::Element>());
    else if constexpr (MapTraits<X>::value)
        return static_cast<VarType>(vt::Array | vt::Variant);
    else
        return ScalarVarType<X>();
}

/// True for a std::variant with an alternative that holds objects (its property then has a set
/// entry too).
template <class X>
struct HasObjectAlternative : std::false_type {};
template <class... A>
struct HasObjectAlternative<std::variant<A...>>
    : std::bool_constant<(IsObjectPtr<A>::value || ...)> {};

/// Whether a value of X holds an object reference (Nothing included) right now.
template <class X>
bool HoldsObject(const X& value) {
    if constexpr (std::is_same_v<X, Variant>)
        return value.IsObject();
    else if constexpr (IsObjectPtr<X>::value || IsOwnedObject<X>::value)
        return true;
    else if constexpr (HasObjectAlternative<X>::value)
        return std::visit([](const auto& alt) { return HoldsObject(alt); }, value);
    else
        return false;
}

// --- Ordering unordered containers.

/// The order in which an unordered set's elements, or an unordered map's keys, are written:
/// operator<, with NaN after every number.
struct KeyOrder {
    template <class K>
    bool operator()(const K& a, const K& b) const {
        if constexpr (std::is_floating_point_v<K>) {
            if (std::isnan(a)) return false;
            if (std::isnan(b)) return true;
        }
        return a < b;
    }
};

/// The elements of `c` (or their keys, through `key`) in KeyOrder.
template <class C, class KeyOf>
std::vector<const typename C::value_type*> Ordered(const C& c, KeyOf key) {
    std::vector<const typename C::value_type*> order;
    order.reserve(c.size());
    for (const auto& e : c)
        order.push_back(&e);
    std::sort(order.begin(), order.end(),
              [&key](const auto* a, const auto* b) { return KeyOrder{}(key(*a), key(*b)); });
    return order;
}

// --- To a Variant.

template <class X>
Variant ToVariant(X&& value);

/// An element of a container as its array stores it.
template <class E>
ElementStorage<E> ToElement(const E& value) {
    using S = ElementStorage<E>;
    if constexpr (std::is_same_v<S, VariantBool>)
        return Scalar<E>::Encode(value) ? VariantBool::True : VariantBool::False;
    else if constexpr (Scalar<E>::valid)
        return S(Scalar<E>::Encode(value));
    else if constexpr (IsObjectPtr<E>::value)
        return ObjectRef(value);
    else
        return ToVariant(value);
}

/// A sequence as a one-dimensional array from 0 (an unordered set in KeyOrder).
template <class C>
SafeArray SequenceToArray(C&& c) {
    using H = std::remove_cvref_t<C>;
    using Tr = SequenceTraits<H>;
    using E = typename Tr::Element;
    using S = ElementStorage<E>;
    if constexpr (IsPlainVector<H>::value && std::is_same_v<S, E>) {
        // The buffer is the array's: one copy, or none for a vector given up.
        return SafeArray::FromVector(std::vector<E>(std::forward<C>(c)));
    } else {
        std::vector<S> out;
        out.reserve(c.size());
        if constexpr (Tr::unordered) {
            for (const E* e : Ordered(c, [](const E& e) -> const E& { return e; }))
                out.push_back(ToElement<E>(*e));
        } else {
            for (const auto& e : c)
                out.push_back(ToElement<E>(e));
        }
        return SafeArray::FromVector(std::move(out));
    }
}

/// A map as a two-dimensional Variant array: one row per entry in key order, the key in column
/// 0 and the value in column 1.
template <class M>
SafeArray MapToArray(const M& map) {
    using Tr = MapTraits<M>;
    if (map.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        RaiseError(errnum::SubscriptOutOfRange);
    SafeArray out(vt::Variant,
                  {ArrayBound{0, static_cast<std::uint32_t>(map.size())}, ArrayBound{0, 2}});
    const std::span<Variant> cells = out.Elements<Variant>();
    std::size_t at = 0;
    auto put = [&](const typename M::value_type& entry) {
        cells[at++] = ToVariant(entry.first);
        cells[at++] = ToVariant(entry.second);
    };
    if constexpr (Tr::unordered) {
        for (const auto* entry : Ordered(
                 map, [](const typename M::value_type& e) -> const auto& { return e.first; }))
            put(*entry);
    } else {
        for (const auto& entry : map)
            put(entry);
    }
    return out;
}

/// An owned object lent for as long as its owner holds it: the reference owns nothing, so it
/// must not be kept beyond that (docs/guide.md, "Owned objects").
template <class U>
ObjectRef Borrowed(U* object) noexcept {
    if (object == nullptr) return ObjectRef();
    return ObjectRef(ObjectRef(), static_cast<Object*>(object));
}

/// A C++ value as the Variant of its declared type.
template <class X>
Variant ToVariant(X&& value) {
    using H = std::remove_cvref_t<X>;
    if constexpr (std::is_same_v<H, Variant>) {
        return Variant(std::forward<X>(value));
    } else if constexpr (std::is_same_v<H, std::string_view>) {
        return Variant(std::string(value));
    } else if constexpr (std::is_same_v<H, const char*> || std::is_same_v<H, char*>) {
        return Variant(std::string(value != nullptr ? value : ""));
    } else if constexpr (IsObjectPtr<H>::value) {
        return Variant(ObjectRef(std::forward<X>(value)));
    } else if constexpr (IsOwnedObject<H>::value) {
        // A std::unique_ptr handed over (a getter's result) becomes shared; one read from its
        // owner is lent.
        if constexpr (std::is_lvalue_reference_v<X>)
            return Variant(Borrowed(value.get()));
        else
            return Variant(ObjectRef(std::move(value)));
    } else if constexpr (std::is_same_v<H, SafeArray>) {
        return Variant(SafeArray(std::forward<X>(value)));
    } else if constexpr (SequenceTraits<H>::value) {
        return Variant(SequenceToArray(std::forward<X>(value)));
    } else if constexpr (MapTraits<H>::value) {
        return Variant(MapToArray(value));
    } else if constexpr (IsOptional<H>::value) {
        if (!value.has_value()) return Variant(NullValue{});
        return ToVariant(*std::forward<X>(value));
    } else if constexpr (IsStdVariant<H>::value) {
        return std::visit(
            [](auto&& alt) -> Variant {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(alt)>, std::monostate>)
                    return Variant();
                else
                    return ToVariant(std::forward<decltype(alt)>(alt));
            },
            std::forward<X>(value));
    } else if constexpr (Scalar<H>::valid) {
        if constexpr (std::is_same_v<typename Scalar<H>::Carrier, H>)
            return Variant(H(std::forward<X>(value)));
        else
            return Variant(typename Scalar<H>::Carrier(Scalar<H>::Encode(value)));
    } else {
        CheckSupported<H>();
        return Variant();
    }
}

/// A get's result as a Variant, arrays carrying their declared element type.
template <class X>
Variant ResultToVariant(X&& value, VarType declared) {
    if constexpr (std::is_same_v<std::remove_cvref_t<X>, SafeArray>) {
        Variant v = ToVariant(std::forward<X>(value));
        if (declared != vt::Array && v.Type() != declared)
            return ConformArray(std::move(v), declared);
        return v;
    } else {
        return ToVariant(std::forward<X>(value));
    }
}

// --- From a Variant.

/// Whether a value goes to a property (Nothing allowed) or to a method's parameter (Nothing is
/// error 91 for an object parameter: declare it Variant to accept Nothing).
enum class Role { Value, Argument };

template <class X, Role role = Role::Value>
X FromVariant(Variant& value, VarType declared);

/// The object a std::unique_ptr<U> property is to own, for `ref` assigned to it: the very object
/// is shared memory, so the property owns a U of its own with the same state. When nothing
/// else holds `ref` (the object Copy or a Stream's reader made for this assignment, or one
/// handed over) its state is moved, at no cost; when something else holds it (another owner, a
/// walk with TrackObjects that remembers it, or a lent reference) it is copied, and refused
/// (13) when U cannot be copied. An object of a class derived from U is refused (13): a U
/// could not hold it whole.
template <class U>
std::unique_ptr<U> TakeOwnership(ObjectRef ref) {
    static_assert(std::is_move_constructible_v<U>,
                  "a std::unique_ptr<U> property takes over the state of the object assigned to "
                  "it: U must be move-constructible");
    if (!ref) return nullptr;
    U* const typed = dynamic_cast<U*>(ref.get());
    if (typed == nullptr) RaiseError(errnum::TypeMismatch);
    if (typeid(*typed) != typeid(U)) RaiseCannotOwn(true);
    if (ref.use_count() == 1) return std::make_unique<U>(std::move(*typed));
    if constexpr (std::is_copy_constructible_v<U>)
        return std::make_unique<U>(static_cast<const U&>(*typed));
    else
        RaiseCannotOwn(false);
}

/// Assigns `ref` to an owned object property: Nothing empties it, its own object leaves it as
/// it is, any other object is taken over (TakeOwnership).
template <class U>
void AssignOwned(std::unique_ptr<U>& owner, ObjectRef ref) {
    if (ref && ref.get() == static_cast<Object*>(owner.get())) return;
    owner = TakeOwnership<U>(std::move(ref));
}

/// An element of a container from the buffer its array stores it in.
template <class E>
E FromElement(ElementStorage<E>& stored) {
    using S = ElementStorage<E>;
    if constexpr (std::is_same_v<S, VariantBool>) {
        return Scalar<E>::Decode(stored != VariantBool::False);
    } else if constexpr (Scalar<E>::valid) {
        return Scalar<E>::Decode(std::move(stored));
    } else if constexpr (std::is_same_v<E, ObjectRef>) {
        return std::move(stored);
    } else if constexpr (IsObjectPtr<E>::value) {
        E typed = std::dynamic_pointer_cast<typename E::element_type>(stored);
        if (stored && !typed) RaiseError(errnum::TypeMismatch);
        return typed;
    } else {
        return FromVariant<E>(stored, DeclaredVarType<E>());
    }
}

/// A map's key or value from its cell. A value cell of an object left out of a Stream, or not
/// copied, is Empty: as an object it is Nothing.
template <class E>
E FromCell(Variant& cell) {
    if constexpr (IsObjectPtr<E>::value)
        if (cell.IsEmpty()) return E();
    return FromVariant<E>(cell, DeclaredVarType<E>());
}

/// A sequence from a one-dimensional array (any lower bound; unallocated is empty). Error 13
/// for more dimensions, 9 for a std::array of another length, 457 for a set element twice.
template <class X>
X ArrayToSequence(SafeArray array) {
    using Tr = SequenceTraits<X>;
    using E = typename Tr::Element;
    using S = ElementStorage<E>;
    if (array.Dimensions() > 1) RaiseError(errnum::TypeMismatch);
    if constexpr (Tr::fixed)
        if (array.size() != Tr::length) RaiseError(errnum::SubscriptOutOfRange);
    if constexpr (IsPlainVector<X>::value && std::is_same_v<S, E>) {
        return std::move(array).template TakeElements<E>();
    } else {
        const std::span<S> in = array.Elements<S>();
        X out{};
        if constexpr (Tr::fixed) {
            for (std::size_t i = 0; i < Tr::length; ++i)
                out[i] = FromElement<E>(in[i]);
        } else {
            if constexpr (requires(X & x) { x.reserve(std::size_t{}); }) out.reserve(in.size());
            for (S& stored : in) {
                if constexpr (Tr::set) {
                    // Written in the set's order, the elements come sorted: at the end, each
                    // insertion takes constant time.
                    const std::size_t before = out.size();
                    out.insert(out.end(), FromElement<E>(stored));
                    if (out.size() == before) RaiseDuplicateKey();
                } else {
                    out.push_back(FromElement<E>(stored));
                }
            }
        }
        return out;
    }
}

/// A map from a two-dimensional Variant array of (key, value) rows (any lower bounds;
/// unallocated is empty). Error 13 for another number of dimensions, 9 for other than two
/// columns, 457 for a key twice.
template <class X>
X ArrayToMap(SafeArray array) {
    using Tr = MapTraits<X>;
    X out;
    if (!array.IsAllocated()) return out;
    if (array.Dimensions() != 2) RaiseError(errnum::TypeMismatch);
    if (array.Bounds()[1].count != 2) RaiseError(errnum::SubscriptOutOfRange);
    const std::span<Variant> cells = array.Elements<Variant>();
    if constexpr (requires(X & x) { x.reserve(std::size_t{}); }) out.reserve(cells.size() / 2);
    for (std::size_t at = 0; at < cells.size(); at += 2) {
        auto key = FromCell<typename Tr::Key>(cells[at]);
        auto mapped = FromCell<typename Tr::Mapped>(cells[at + 1]);
        // Rows come in key order: at the end, each insertion takes constant time.
        const std::size_t before = out.size();
        out.emplace_hint(out.end(), std::move(key), std::move(mapped));
        if (out.size() == before) RaiseDuplicateKey();
    }
    return out;
}

/// The value as alternative A of a std::variant when A holds it exactly: converted to A and
/// back, it is the same value.
template <class A>
std::optional<A> ExactAlternative(const Variant& value) {
    if constexpr (std::is_same_v<A, std::monostate>) {
        if (value.IsEmpty()) return A{};
        return std::nullopt;
    } else {
        try {
            Variant trial = value;
            A held = FromVariant<A>(trial, DeclaredVarType<A>());
            if (HoldsSameValue(ToVariant(static_cast<const A&>(held)), value)) return held;
        } catch (const Error& e) {
            if (e.Number() == errnum::OutOfMemory) throw;
        }
        return std::nullopt;
    }
}

/// Whether alternative A is declared as the value's own type.
template <class A>
bool DeclaredAsValue(const Variant& value) {
    if constexpr (std::is_same_v<A, std::monostate>)
        return value.IsEmpty();
    else if constexpr (IsObjectPtr<A>::value)
        return value.IsObject();
    else
        return DeclaredVarType<A>() == value.Type();
}

/// The std::variant that holds `value` exactly: the first alternative declared as the value's
/// own type that holds it, else the first alternative that holds it at all; Error 13 when none
/// does.
template <class X, std::size_t... I>
X VariantFromValue(const Variant& value, std::index_sequence<I...>) {
    std::optional<X> chosen;
    auto tryAlternative = [&]<std::size_t At>(std::integral_constant<std::size_t, At>,
                                              bool sameTypeOnly) {
        using A = std::variant_alternative_t<At, X>;
        if (chosen || (sameTypeOnly && !DeclaredAsValue<A>(value))) return;
        if (std::optional<A> held = ExactAlternative<A>(value))
            chosen.emplace(std::in_place_index<At>, std::move(*held));
    };
    (tryAlternative(std::integral_constant<std::size_t, I>{}, true), ...);
    (tryAlternative(std::integral_constant<std::size_t, I>{}, false), ...);
    if (!chosen) RaiseError(errnum::TypeMismatch);
    return std::move(*chosen);
}

/// The value as C++ type X, converted to `declared` first; Error 13, 6, 9, 94, 457 or 91 (see
/// Role and the top of this header).
template <class X, Role role>
X FromVariant(Variant& value, VarType declared) {
    if constexpr (std::is_same_v<X, Variant>) {
        return std::move(value);
    } else if constexpr (IsObjectPtr<X>::value || IsOwnedObject<X>::value) {
        ObjectRef* ref = value.GetIf<ObjectRef>();
        if (ref == nullptr) RaiseError(errnum::TypeMismatch);
        if constexpr (role == Role::Argument)
            if (!*ref) RaiseError(errnum::ObjectNotSet);
        if constexpr (std::is_same_v<X, ObjectRef>) {
            return std::move(*ref);
        } else if constexpr (IsOwnedObject<X>::value) {
            return TakeOwnership<typename IsOwnedObject<X>::Class>(std::move(*ref));
        } else {
            if (!*ref) return X();
            X typed = std::dynamic_pointer_cast<typename X::element_type>(*ref);
            if (!typed) RaiseError(errnum::TypeMismatch);
            return typed;
        }
    } else if constexpr (std::is_same_v<X, SafeArray>) {
        if (declared == vt::Array) {
            if (!value.IsArray()) RaiseError(errnum::TypeMismatch);
        } else if (value.Type() != declared) {
            value = ChangeType(std::move(value), declared);
        }
        return std::move(value.Array());
    } else if constexpr (SequenceTraits<X>::value) {
        return ArrayToSequence<X>(FromVariant<SafeArray>(value, declared));
    } else if constexpr (MapTraits<X>::value) {
        return ArrayToMap<X>(FromVariant<SafeArray>(value, DeclaredVarType<X>()));
    } else if constexpr (IsOptional<X>::value) {
        using V = typename IsOptional<X>::Value;
        if (value.Type() == vt::Null) return X();
        return X(FromVariant<V, role>(value, DeclaredVarType<V>()));
    } else if constexpr (IsStdVariant<X>::value) {
        return VariantFromValue<X>(value, std::make_index_sequence<std::variant_size_v<X>>{});
    } else if constexpr (Scalar<X>::valid) {
        using C = typename Scalar<X>::Carrier;
        if constexpr (std::is_same_v<C, X>) {
            if (X* exact = value.GetIf<X>()) return std::move(*exact);
            Variant converted = ChangeType(std::move(value), CarrierVarType<X>());
            return std::move(converted.Get<X>());
        } else {
            return Scalar<X>::Decode(FromVariant<C>(value, CarrierVarType<C>()));
        }
    } else {
        CheckSupported<X>();
        return X();
    }
}

}  // namespace replicor::detail
