#pragma once
// The shared test server: the classes of "TestServer" and "OtherServer" that every test uses.
//
// Call RegisterTestServers() first (any number of times). Each class below is registered under
// its C++ name; the one-line comment gives its members as the control sees them, in declaration
// order. Every class counts its constructions (Counted), so a test can tell how many instances
// the control made.

#include <atomic>   // construction counters
#include <cstdint>  // property types
#include <map>      // the parameterized property's store
#include <memory>   // object properties
#include <string>   // String properties
#include <vector>   // vector properties

#include "replicor/object.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/variant.hpp"

namespace testserver {

inline constexpr const char* ServerName = "TestServer";
inline constexpr const char* OtherServerName = "OtherServer";

/// Registers "TestServer" and "OtherServer" once per process; later calls do nothing.
void RegisterTestServers();

/// Counts the constructions (default and copy) of class T.
template <class T>
struct Counted {
    Counted() noexcept { constructed.fetch_add(1, std::memory_order_relaxed); }
    Counted(const Counted&) noexcept { constructed.fetch_add(1, std::memory_order_relaxed); }
    Counted& operator=(const Counted&) noexcept = default;
    static inline std::atomic<int> constructed{0};
};

/// Sets every class's construction counter to zero.
void ResetConstructionCounts();

/// Scalars: IntegerValue, LongValue, SingleValue, DoubleValue, CurrencyValue, DateValue,
/// StringValue, BooleanValue, DecimalValue, ByteValue, ErrorValue (get + let each, declared as
/// the named type); all zero, empty or False when constructed.
class Scalars : public replicor::Object, public Counted<Scalars> {
  public:
    std::int16_t integerValue = 0;
    std::int32_t longValue = 0;
    float singleValue = 0;
    double doubleValue = 0;
    replicor::Currency currencyValue{};
    replicor::Date dateValue{};
    std::string stringValue;
    bool booleanValue = false;
    replicor::Decimal decimalValue{};
    std::uint8_t byteValue = 0;
    replicor::ErrorValue errorValue{};
};

/// Arrays: Integers, Longs, Singles, Doubles, Currencies, Dates, Strings, Objects, Errors,
/// Booleans, Variants, Decimals, Bytes (SafeArray fields, get + let, declared Integer() ...
/// Byte(), unallocated when constructed), then LongList (std::vector<int32_t>, declared Long(),
/// a 1-dimensional array from 0).
class Arrays : public replicor::Object, public Counted<Arrays> {
  public:
    Arrays();
    replicor::SafeArray integers, longs, singles, doubles, currencies, dates, strings, objects,
        errors, booleans, variants, decimals, bytes;
    std::vector<std::int32_t> longList;
};

/// VariantHolder: Value, Second (Variant fields: get, let and set each); Empty when constructed.
class VariantHolder : public replicor::Object, public Counted<VariantHolder> {
  public:
    replicor::Variant value;
    replicor::Variant second;
};

/// Node: Value (Long, get + let), Next (any object, get + set). For chains and cycles; the
/// destructor unlinks a long chain iteratively, so chains of any length are freed safely (a
/// cycle must still be broken by the test: set some Next to Nothing).
class Node : public replicor::Object, public Counted<Node> {
  public:
    Node() = default;
    Node(const Node&) = default;
    Node& operator=(const Node&) = default;
    ~Node() override;
    std::int32_t value = 0;
    replicor::ObjectRef next;
};

/// A chain of `length` Nodes whose values are 1, 2, ... from the head; Nothing for 0.
std::shared_ptr<Node> MakeChain(int length);

/// Composite: Id (Long, -1 when constructed), Name (String, "new" when constructed), Values
/// (Long() SafeArray), Child (std::shared_ptr<Node>: get + set, another class is Error 13),
/// Other (any object, e.g. an OtherServer.Foreign: get + set), Tag (Variant: get, let, set).
class Composite : public replicor::Object, public Counted<Composite> {
  public:
    Composite();
    std::int32_t id = -1;
    std::string name = "new";
    replicor::SafeArray values;
    std::shared_ptr<Node> child;
    replicor::ObjectRef other;
    replicor::Variant tag;
};

/// Specials, in this order: Normal (Long, get + let); ReadOnlyValue (Long, get only, 7 when
/// constructed); WriteOnlyValue (Long, let only, lands in writeOnlyValue); Raises (Long: get
/// raises Error 1001 "Raises always fails", let stores into raisesValue); Throws (Long, get only,
/// throws std::runtime_error "Throws always throws", reaching callers as Error 440); Item
/// (String, get + let, one Long index argument: argCount 1; an index other than 0..2 is Error 9);
/// _Default (String, get + let); ReadOnlyObject (any object, get only, Nothing when
/// constructed); Reset (method: Normal = 0); Sum (method: Long a, Long b -> Long).
class Specials : public replicor::Object, public Counted<Specials> {
  public:
    std::int32_t normal = 0;
    std::int32_t readOnlyValue = 7;
    std::int32_t writeOnlyValue = 0;
    std::int32_t raisesValue = 0;
    std::string items[3];
    std::string defaultValue;
    replicor::ObjectRef readOnlyObject;
};

/// CaseClass: Value (Long, get + let); registered as "CaseClass" but its instances report
/// "caseclass", so a creation check by name fails with 601.
class CaseClass : public replicor::Object, public Counted<CaseClass> {
  public:
    std::int32_t value = 0;
};

/// NoReadable: Sink (Long, let only), Touch (method). No get entry at all.
class NoReadable : public replicor::Object, public Counted<NoReadable> {
  public:
    std::int32_t sink = 0;
    int touched = 0;
};

/// Bare: no members at all.
class Bare : public replicor::Object, public Counted<Bare> {};

/// Uncreatable: Value (Long, get + let); registered, but has no default constructor, so
/// CreateObject raises 429 while host-made instances report "Uncreatable" normally.
class Uncreatable : public replicor::Object, public Counted<Uncreatable> {
  public:
    explicit Uncreatable(std::int32_t v) : value(v) {}
    std::int32_t value;
};

/// Foreign (server "OtherServer"): Value (Long, get + let), Label (String, get + let). Not
/// creatable through "TestServer": the external object of the copy and reader tests.
class Foreign : public replicor::Object, public Counted<Foreign> {
  public:
    std::int32_t value = 0;
    std::string label;
};

/// Unregistered: never registered anywhere; TypeName of an instance raises 429 and its
/// interface has no members.
class Unregistered : public replicor::Object, public Counted<Unregistered> {
  public:
    std::int32_t value = 0;
};

}  // namespace testserver
