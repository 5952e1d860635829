/*
 * Defines the test classes' constructors, a chain builder and counter reset, and registers the
 * test and other servers. Each SafeArray member is built with an element type that matches the
 * type its Property call declares in Register. Node's destructor releases its chain iteratively,
 * so long chains from MakeChain can be dropped safely. Register adds every class with its
 * properties, including read-only, write-only, indexed, failing and method entries.
 * RegisterTestServers runs it once per process.
 */
#include "support/test_server.hpp"

#include <mutex>      // std::call_once
#include <stdexcept>  // the throwing getter
#include <utility>    // std::move

#include "replicor/error.hpp"
#include "replicor/server.hpp"

namespace testserver {

using replicor::ClassBuilder;
using replicor::vt::Array;

// Each array starts with the element type its name implies, the same type Register passes when it
// declares the matching property.
Arrays::Arrays()
    : integers(replicor::vt::Integer),
      longs(replicor::vt::Long),
      singles(replicor::vt::Single),
      doubles(replicor::vt::Double),
      currencies(replicor::vt::Currency),
      dates(replicor::vt::Date),
      strings(replicor::vt::String),
      objects(replicor::vt::Object),
      errors(replicor::vt::Error),
      booleans(replicor::vt::Boolean),
      variants(replicor::vt::Variant),
      decimals(replicor::vt::Decimal),
      bytes(replicor::vt::Byte) {}

// Values is a Long array, matching the vt::Long given for the "Values" property.
Composite::Composite() : values(replicor::vt::Long) {}

Node::~Node() {
    // Releasing a long chain recursively would take one stack frame per node.
    replicor::ObjectRef rest = std::move(next);
    // The loop continues only while this reference is the last owner, so each reassignment of rest
    // destroys exactly one node. That node's next has already been moved out, so its own
    // destructor finds nothing to walk. Example: a sole-owned chain 2→3 taken from node 1 detaches
    // 3 from 2 and frees 2, then frees 3 and stops on the empty reference. A node still shared
    // elsewhere ends the loop untouched.
    while (rest && rest.use_count() == 1) {
        // An object that is not a Node is released normally when rest goes out of scope.
        auto* node = dynamic_cast<Node*>(rest.get());
        if (node == nullptr) break;
        replicor::ObjectRef after = std::move(node->next);
        rest = std::move(after);
    }
}

// Nodes are built from the tail backwards, so the head holds 1. For example, length 3 gives 1→2→3,
// and a length of zero or less returns an empty pointer.
std::shared_ptr<Node> MakeChain(int length) {
    std::shared_ptr<Node> head;
    for (int i = length; i >= 1; --i) {
        auto node = std::make_shared<Node>();
        node->value = i;
        node->next = std::move(head);
        head = std::move(node);
    }
    return head;
}

// Each Counted<T> has its own static counter, so every type is zeroed separately; any type not
// listed here keeps its count.
void ResetConstructionCounts() {
    Counted<Scalars>::constructed = 0;
    Counted<Arrays>::constructed = 0;
    Counted<VariantHolder>::constructed = 0;
    Counted<Node>::constructed = 0;
    Counted<Composite>::constructed = 0;
    Counted<Specials>::constructed = 0;
    Counted<CaseClass>::constructed = 0;
    Counted<NoReadable>::constructed = 0;
    Counted<Bare>::constructed = 0;
    Counted<Uncreatable>::constructed = 0;
    Counted<Foreign>::constructed = 0;
    Counted<Unregistered>::constructed = 0;
}

namespace {

// Adds the classes of both servers. The throwing and indexed accessors let tests check how raised
// errors and subscripts pass through.
void Register() {
    namespace vt = replicor::vt;
    auto& test = replicor::Servers().Add(ServerName);
    test.AddClass<Scalars>("Scalars", [](ClassBuilder<Scalars>& c) {
        c.Property("IntegerValue", &Scalars::integerValue)
            .Property("LongValue", &Scalars::longValue)
            .Property("SingleValue", &Scalars::singleValue)
            .Property("DoubleValue", &Scalars::doubleValue)
            .Property("CurrencyValue", &Scalars::currencyValue)
            .Property("DateValue", &Scalars::dateValue)
            .Property("StringValue", &Scalars::stringValue)
            .Property("BooleanValue", &Scalars::booleanValue)
            .Property("DecimalValue", &Scalars::decimalValue)
            .Property("ByteValue", &Scalars::byteValue)
            .Property("ErrorValue", &Scalars::errorValue);
    });
    test.AddClass<Arrays>("Arrays", [](ClassBuilder<Arrays>& c) {
        c.Property("Integers", &Arrays::integers, vt::Integer)
            .Property("Longs", &Arrays::longs, vt::Long)
            .Property("Singles", &Arrays::singles, vt::Single)
            .Property("Doubles", &Arrays::doubles, vt::Double)
            .Property("Currencies", &Arrays::currencies, vt::Currency)
            .Property("Dates", &Arrays::dates, vt::Date)
            .Property("Strings", &Arrays::strings, vt::String)
            .Property("Objects", &Arrays::objects, vt::Object)
            .Property("Errors", &Arrays::errors, vt::Error)
            .Property("Booleans", &Arrays::booleans, vt::Boolean)
            .Property("Variants", &Arrays::variants, vt::Variant)
            .Property("Decimals", &Arrays::decimals, vt::Decimal)
            .Property("Bytes", &Arrays::bytes, vt::Byte)
            .Property("LongList", &Arrays::longList);
    });
    test.AddClass<VariantHolder>("VariantHolder", [](ClassBuilder<VariantHolder>& c) {
        c.Property("Value", &VariantHolder::value).Property("Second", &VariantHolder::second);
    });
    test.AddClass<Node>("Node", [](ClassBuilder<Node>& c) {
        c.Property("Value", &Node::value).Property("Next", &Node::next);
    });
    test.AddClass<Composite>("Composite", [](ClassBuilder<Composite>& c) {
        c.Property("Id", &Composite::id)
            .Property("Name", &Composite::name)
            .Property("Values", &Composite::values, vt::Long)
            .Property("Child", &Composite::child)
            .Property("Other", &Composite::other)
            .Property("Tag", &Composite::tag);
    });
    test.AddClass<Specials>("Specials", [](ClassBuilder<Specials>& c) {
        c.Property("Normal", &Specials::normal)
            .ReadOnly("ReadOnlyValue", &Specials::readOnlyValue)
            .WriteOnly("WriteOnlyValue", &Specials::writeOnlyValue)
            .Property(
                "Raises",
                [](Specials&) -> std::int32_t {
                    // Reads always raise error 1001 while writes still store into raisesValue, so
                    // only the getter fails; "Throws" below fails with a std::runtime_error
                    // instead.
                    throw replicor::Error(1001, "Raises always fails");
                },
                [](Specials& s, std::int32_t v) { s.raisesValue = v; })
            .ReadOnly(
                "Throws",
                [](Specials&) -> std::int32_t { throw std::runtime_error("Throws always throws"); })
            .Property(
                "Item",
                [](Specials& s, std::int32_t index) -> const std::string& {
                    // Only indexes 0 to 2 are accepted; index 3 or -1 raises SubscriptOutOfRange
                    // before items is touched.
                    if (index < 0 || index > 2)
                        replicor::RaiseError(replicor::errnum::SubscriptOutOfRange);
                    return s.items[index];
                },
                [](Specials& s, std::int32_t index, std::string v) {
                    if (index < 0 || index > 2)
                        replicor::RaiseError(replicor::errnum::SubscriptOutOfRange);
                    s.items[index] = std::move(v);
                })
            .Property("_Default", &Specials::defaultValue)
            .ReadOnly("ReadOnlyObject", &Specials::readOnlyObject)
            .Method("Reset", [](Specials& s) { s.normal = 0; })
            .Method("Sum", [](Specials&, std::int32_t a, std::int32_t b) { return a + b; });
    });
    test.AddClass<CaseClass>("CaseClass", [](ClassBuilder<CaseClass>& c) {
        // The class is registered as "CaseClass" but reports its name in lower case.
        c.Property("Value", &CaseClass::value).ReportsClassName("caseclass");
    });
    test.AddClass<NoReadable>("NoReadable", [](ClassBuilder<NoReadable>& c) {
        // There is no readable property here, only a write-only sink and a method that counts
        // calls in touched.
        c.WriteOnly("Sink", &NoReadable::sink).Method("Touch", [](NoReadable& n) { ++n.touched; });
    });
    // Registered without a builder, so the class has no properties or methods.
    test.AddClass<Bare>("Bare");
    test.AddClass<Uncreatable>("Uncreatable", [](ClassBuilder<Uncreatable>& c) {
        c.Property("Value", &Uncreatable::value);
    });

    // Foreign lives on a second server, so tests can use a class that the test server does not
    // register.
    auto& other = replicor::Servers().Add(OtherServerName);
    other.AddClass<Foreign>("Foreign", [](ClassBuilder<Foreign>& c) {
        c.Property("Value", &Foreign::value).Property("Label", &Foreign::label);
    });
}

}  // namespace

void RegisterTestServers() {
    // std::call_once runs Register once even when threads race. If Register throws, the flag stays
    // unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, Register);
}

}  // namespace testserver
