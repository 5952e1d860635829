// Replicor::Compare: pairs of graphs and the differences expected of them (every kind, values
// of every type, arrays, collections, Variant properties, external objects, the settings and
// RecursionCheck), sharing and cycles with and without TrackObjects, the depth limit.
#include <gtest/gtest.h>

#include <cmath>       // NaN
#include <functional>  // case builders
#include <memory>      // object graphs
#include <ostream>     // case names
#include <string>
#include <string_view>
#include <utility>  // std::pair
#include <vector>

#include "replicor/replicor.hpp"
#include "support/model_server.hpp"
#include "support/test_server.hpp"
#include "walk/deep_stack.hpp"

namespace {

using namespace replicor;
using models::Drawing;
using models::Layer;
using models::Link;
using models::MakeLayer;
using models::MakeStyle;
using models::Style;
using testserver::Arrays;
using testserver::Node;
using testserver::Scalars;
using testserver::VariantHolder;

// A difference as one line: its kind, then the line `replicor diff` would print.
std::string Line(const Difference& d) {
    // Line joins the kind's name and the diff text with one space. Every expected string in the
    // tables has this shape: "value" is the kind and "Scalars.LongValue: 2 -> 3" is the text.
    return std::string(DifferenceKindName(d.kind)) + " " + DifferenceText(d);
}

// Lines keeps the order in which Compare returned the differences. EXPECT_EQ against the expected
// vectors therefore checks walk order as well as content. An equal pair gives an empty vector,
// which is what the equal cases list.
std::vector<std::string> Lines(const std::vector<Difference>& differences) {
    std::vector<std::string> lines;
    for (const Difference& d : differences)
        lines.push_back(Line(d));
    return lines;
}

// A control on `server`, with the settings a case asks for.
struct Settings {
    // Defaults to the model server. Cases built from testserver classes override this with a
    // designated initializer, and so do the other fields below.
    const char* server = models::ModelServer;
    bool track = false;
    bool recursion = true;
    // SIZE_MAX puts no practical limit on the compare. TheLimitStopsTheWalk uses 2 and
    // ALimitOfZeroComparesNothing uses 0.
    std::size_t limit = SIZE_MAX;
    // RecursionCheck sets Cancel for this CurrentObjectProperty ("" for none).
    std::string cancel = "";
};

// The name also becomes the gtest parameter name through the instantiation lambda. It must
// therefore be unique and contain only letters, digits and underscores.
struct Case {
    const char* name;
    // make runs inside the test rather than at static initialisation, so each run builds its two
    // graphs fresh.
    std::function<std::pair<ObjectRef, ObjectRef>()> make;
    std::vector<std::string> expected;
    Settings settings{};
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Each call builds a new Replicor, so no setting or handler carries over from one case to the
// next. Both server sets are registered because cases use classes from either one.
std::vector<Difference> CompareWith(const Settings& s, const ObjectRef& a, const ObjectRef& b) {
    models::RegisterModelServers();
    testserver::RegisterTestServers();
    Replicor control;
    control.ObjectServerName(s.server);
    control.TrackObjects(s.track);
    control.RecursionAllowed(s.recursion);
    // A handler is attached only when a property name is given. An empty name leaves Compare with
    // no RecursionCheck handler at all.
    if (!s.cancel.empty())
        control.OnRecursionCheck([name = s.cancel](ObjectRef&, ObjectRef&, ObjectRef&,
                                                   std::string property, bool& cancel,
                                                   std::int16_t) {
            // The match is exact, so "Style" cancels every property of that name, and element
            // forms such as "Layers(1)" must be written out in full. Any other property keeps the
            // cancel value the control passed in.
            if (std::string_view(property) == std::string_view(name)) cancel = true;
        });
    // The limit goes in as Compare's third argument.
    return control.Compare(a, b, s.limit);
}

// --- Builders.

std::shared_ptr<Scalars> SomeScalars() {
    // Every field is set away from its default. Each call returns a new object, so the two sides
    // of a pair never share one.
    auto s = std::make_shared<Scalars>();
    s->integerValue = 1;
    s->longValue = 2;
    s->singleValue = 1.5f;
    s->doubleValue = 2.5;
    s->currencyValue = Currency::FromScaled(15000);
    s->dateValue = Date{45000.5};
    s->stringValue = "a";
    s->booleanValue = true;
    s->decimalValue = Decimal{10, 0, 1, false};  // 1.0
    s->byteValue = 7;
    s->errorValue = ErrorValue{5};
    return s;
}

// Both builds two default-constructed T, applies first to one and second to the other, and returns
// them in that order, so a is always the left side of each expected "x -> y".
template <class T>
std::pair<ObjectRef, ObjectRef> Both(const std::function<void(T&)>& first,
                                     const std::function<void(T&)>& second) {
    auto a = std::make_shared<T>();
    auto b = std::make_shared<T>();
    first(*a);
    second(*b);
    return {a, b};
}

// Wraps a SafeArray of Variants in a Variant. It is used for Variant properties that hold arrays
// and for arrays nested inside arrays.
Variant VariantArray(std::vector<Variant> elements) {
    return Variant(SafeArray::FromVector(std::move(elements)));
}

// The lower bound defaults to 0, which is why {9, 9, 9} prints as "(0 To 2)" in the expected
// bounds text.
SafeArray LongArray(std::vector<std::int32_t> elements, std::int32_t lower = 0) {
    return SafeArray::FromVector(std::move(elements), lower);
}

// A drawing with two layers, a 1 x 2 grid of layers, items holding a layer, and a style.
std::shared_ptr<Drawing> SampleDrawing() {
    // Every call creates new layers and a new style, so two sample drawings are equal in content
    // but share no object. The colours 1 to 5 and 9 keep each layer and style distinguishable.
    auto d = std::make_shared<Drawing>();
    d->name = "Plan";
    d->layers = {MakeLayer("Ground", 1), MakeLayer("Roof", 2)};
    d->grid = SafeArray(vt::Object, {ArrayBound{0, 1}, ArrayBound{0, 2}});
    d->grid.Set({0, 0}, Variant(ObjectRef(MakeLayer("West", 3))));
    d->grid.Set({0, 1}, Variant(ObjectRef(MakeLayer("East", 4))));
    d->items = SafeArray::FromVector(
        std::vector<Variant>{Variant(std::int32_t{1}), Variant(ObjectRef(MakeLayer("Note", 5)))});
    d->codes = {7, 8};
    d->style = MakeStyle(9);
    return d;
}

// Only the second drawing is changed, so every expected line reads sample value -> changed value.
std::pair<ObjectRef, ObjectRef> Drawings(const std::function<void(Drawing&)>& changeSecond) {
    auto a = SampleDrawing();
    auto b = SampleDrawing();
    changeSecond(*b);
    return {a, b};
}

// The static_cast assumes the grid element holds a Layer. That holds for both cells that
// SampleDrawing fills.
Layer& LayerAt(const SafeArray& array, std::int32_t i, std::int32_t j) {
    return static_cast<Layer&>(*array.Get({i, j}).Object());
}

// The external layer of another server, shared by every case that needs one.
const ObjectRef& Foreign() {
    // A function-local static, so the same foreign object is returned to every case. Comparing it
    // with itself, as opposed to with a fresh MakeForeignLayer, separates identity from equal
    // content.
    static const ObjectRef foreign = models::MakeForeignLayer();
    return foreign;
}

// Each expected list is in walk order, which is not always the order the builder assigned the
// fields.
const Case Cases[] = {
    // --- Values of every type.
    {"EqualScalars",
     [] { return std::pair<ObjectRef, ObjectRef>(SomeScalars(), SomeScalars()); },
     {},
     {.server = testserver::ServerName}},
    {"EveryScalarTypeDiffers",
     [] {
         // b starts from the same values as a and changes every field, so each field yields
         // exactly one difference.
         auto b = SomeScalars();
         b->integerValue = 2;
         b->longValue = 3;
         b->singleValue = 2.5f;
         b->doubleValue = 3.5;
         b->currencyValue = Currency::FromScaled(25000);
         b->dateValue = Date{45001.5};
         b->stringValue = "b";
         b->booleanValue = false;
         b->decimalValue = Decimal{100, 0, 2, false};  // 1.00: the same number, another scale
         b->byteValue = 8;
         b->errorValue = ErrorValue{6};
         // The expected lines come in the order Compare visits the properties.
         return std::pair<ObjectRef, ObjectRef>(SomeScalars(), b);
     },
     {R"(value Scalars.IntegerValue: {"$Integer":1} -> {"$Integer":2})",
      "value Scalars.LongValue: 2 -> 3",
      R"(value Scalars.SingleValue: {"$Single":1.5} -> {"$Single":2.5})",
      "value Scalars.DoubleValue: 2.5 -> 3.5",
      R"(value Scalars.CurrencyValue: {"$Currency":"1.5"} -> {"$Currency":"2.5"})",
      R"(value Scalars.DateValue: {"$Date":"2023-03-15T12:00:00"} -> {"$Date":"2023-03-16T12:00:00"})",
      R"(value Scalars.StringValue: "a" -> "b")", "value Scalars.BooleanValue: true -> false",
      R"(value Scalars.DecimalValue: {"$Decimal":"1.0"} -> {"$Decimal":"1.00"})",
      R"(value Scalars.ByteValue: {"$Byte":7} -> {"$Byte":8})",
      R"(value Scalars.ErrorValue: {"$Error":5} -> {"$Error":6})"},
     {.server = testserver::ServerName}},
    {"NaNEqualsNaNZeroEqualsMinusZeroDatesAndStringsToTheBit",
     [] {
         // Only the date and string lines are expected, so a NaN against a negated NaN and -0.0f
         // against 0.0f count as equal. Dates 0.0 and -0.0 differ, and the strings differ byte by
         // byte and are printed in $StringBytes form.
         return Both<Scalars>(
             [](Scalars& s) {
                 s.doubleValue = std::nan("");
                 s.singleValue = -0.0f;
                 s.dateValue = Date{0.0};
                 s.stringValue = "\xff";
             },
             [](Scalars& s) {
                 s.doubleValue = -std::nan("1");
                 s.singleValue = 0.0f;
                 s.dateValue = Date{-0.0};
                 s.stringValue = "\xfe";
             });
     },
     {R"(value Scalars.DateValue: {"$Date":"1899-12-30T00:00:00"} -> {"$Date":"1899-12-30T00:00:00","days":-0.0})",
      R"(value Scalars.StringValue: {"$StringBytes":"ff"} -> {"$StringBytes":"fe"})"},
     {.server = testserver::ServerName}},
    {"VariantPropertiesOfOtherTypes",
     [] {
         // The same number held under two Variant types is a "type" difference, not a "value" one.
         // Int32 1 against double 1.0 prints as "1 -> 1.0".
         return Both<VariantHolder>(
             [](VariantHolder& v) {
                 v.value = Variant(std::int32_t{1});
                 v.second = Variant(std::int16_t{1});
             },
             [](VariantHolder& v) {
                 v.value = Variant(1.0);
                 v.second = Variant(std::int32_t{1});
             });
     },
     {"type VariantHolder.Value: 1 -> 1.0", R"(type VariantHolder.Second: {"$Integer":1} -> 1)"},
     {.server = testserver::ServerName}},
    {"VariantPropertyEmptyNullObjectAndArray",
     [] {
         // Empty against Null is a type difference. So is an object against an array, and neither
         // side's content is examined.
         return Both<VariantHolder>(
             [](VariantHolder& v) {
                 v.value = Variant();
                 v.second = Variant(ObjectRef(std::make_shared<Scalars>()));
             },
             [](VariantHolder& v) {
                 v.value = Variant(Null);
                 v.second = VariantArray({Variant(std::int32_t{1})});
             });
     },
     {R"(type VariantHolder.Value: {"$Empty":null} -> null)",
      "type VariantHolder.Second: object Scalars -> array of Variant (0 To 0)"},
     {.server = testserver::ServerName}},
    {"VariantPropertyObjectsAreComparedDeep",
     [] {
         // The second lambda captures second by reference. That is valid because Both calls the
         // lambda before this builder returns.
         auto second = std::make_shared<Scalars>();
         second->longValue = 4;
         return Both<VariantHolder>(
             [](VariantHolder& v) { v.value = Variant(ObjectRef(std::make_shared<Scalars>())); },
             [&](VariantHolder& v) { v.value = Variant(ObjectRef(second)); });
     },
     {"value VariantHolder.Value.LongValue: 0 -> 4"},
     {.server = testserver::ServerName}},

    // --- Arrays.
    {"ArrayElementsOneByOne",
     [] {
         // Each array reports only the index that differs. The expected order follows the walk,
         // not the order the fields were assigned.
         return Both<Arrays>(
             [](Arrays& x) {
                 x.longs = LongArray({1, 2, 3});
                 x.bytes = SafeArray::FromVector(std::vector<std::uint8_t>{1, 2});
                 x.booleans = SafeArray::FromVector(std::vector<VariantBool>{VariantBool::True});
                 x.strings = SafeArray::FromVector(std::vector<std::string>{"x", "y"});
                 x.longList = {5, 6};
             },
             [](Arrays& x) {
                 x.longs = LongArray({1, 5, 3});
                 x.bytes = SafeArray::FromVector(std::vector<std::uint8_t>{1, 3});
                 x.booleans = SafeArray::FromVector(std::vector<VariantBool>{VariantBool::False});
                 x.strings = SafeArray::FromVector(std::vector<std::string>{"x", "z"});
                 x.longList = {5, 7};
             });
     },
     {"value Arrays.Longs(1): 2 -> 5", R"(value Arrays.Strings(1): "y" -> "z")",
      "value Arrays.Booleans(0): true -> false",
      R"(value Arrays.Bytes(1): {"$Byte":2} -> {"$Byte":3})", "value Arrays.LongList(1): 6 -> 7"},
     {.server = testserver::ServerName}},
    {"TwoDimensionsNameBothIndices",
     [] {
         // fill returns a setter for one corner value. Only element (2,-1) is set, so every other
         // element is default on both sides and the single difference names both indices.
         auto fill = [](double corner) {
             return [corner](Arrays& x) {
                 x.doubles = SafeArray(vt::Double, {ArrayBound{1, 2}, ArrayBound{-1, 2}});
                 x.doubles.Set({2, -1}, Variant(corner));
             };
         };
         return Both<Arrays>(fill(1.0), fill(2.0));
     },
     {"value Arrays.Doubles(2,-1): 1.0 -> 2.0"},
     {.server = testserver::ServerName}},
    {"OtherBoundsAreOneDifferenceAndNoElements",
     [] {
         // Differing bounds give one "array bounds" line and no element lines, even for Singles,
         // whose one element is equal. Dates is allocated but empty on a's side, (0 To -1), and
         // left unallocated on b's.
         return Both<Arrays>(
             [](Arrays& x) {
                 x.longs = LongArray({1, 2});
                 x.singles = SafeArray::FromVector(std::vector<float>{1.0f}, 1);
                 x.dates = SafeArray::FromVector(std::vector<Date>{});
             },
             [](Arrays& x) {
                 x.longs = LongArray({9, 9, 9});
                 x.singles = SafeArray::FromVector(std::vector<float>{1.0f}, 0);
             });
     },
     {"array bounds Arrays.Longs: array of Long (0 To 1) -> array of Long (0 To 2)",
      "array bounds Arrays.Singles: array of Single (1 To 1) -> array of Single (0 To 0)",
      "array bounds Arrays.Dates: array of Date (0 To -1) -> array of Date, unallocated"},
     {.server = testserver::ServerName}},
    {"NestedVariantArrays",
     [] {
         // Builds [1, ["two", [deepest], [0]]]. The difference path adds one index per level of
         // nesting, here (1)(1)(0).
         auto nested = [](std::int32_t deepest) {
             return [deepest](Arrays& x) {
                 x.variants =
                     VariantArray({Variant(std::int32_t{1}),
                                   VariantArray({Variant("two"), VariantArray({Variant(deepest)}),
                                                 VariantArray({Variant(std::int32_t{0})})})})
                         .Array();
             };
         };
         return Both<Arrays>(nested(3), nested(4));
     },
     {"value Arrays.Variants(1)(1)(0): 3 -> 4"},
     {.server = testserver::ServerName}},
    {"VariantElementsAndArraysOfOtherTypes",
     [] {
         // The element that differs only in type is reported at its index. For Second, an array of
         // Long against an array of Variant is a single type line, and its equal elements are not
         // reported.
         return Both<VariantHolder>(
             [](VariantHolder& v) {
                 v.value = VariantArray({Variant(std::int32_t{1}), Variant("same")});
                 v.second = Variant(LongArray({1, 2}));
             },
             [](VariantHolder& v) {
                 v.value = VariantArray({Variant(1.0), Variant("same")});
                 v.second = VariantArray({Variant(std::int32_t{1}), Variant(std::int32_t{2})});
             });
     },
     {"type VariantHolder.Value(0): 1 -> 1.0",
      "type VariantHolder.Second: array of Long (0 To 1) -> array of Variant (0 To 1)"},
     {.server = testserver::ServerName}},

    // --- Objects: paths, Nothing, classes, collections.
    {"EqualDrawings", [] { return Drawings([](Drawing&) {}); }, {}},
    {"ObjectsInCollectionsElementByElement",
     [] {
         // Changes at four places: a collection element's subobject, a grid cell, a Variant
         // element holding an object, and a plain value array.
         return Drawings([](Drawing& d) {
             d.layers[1]->style->colour = 20;
             LayerAt(d.grid, 0, 1).name = "Far East";
             static_cast<Layer&>(*d.items.Get({1}).Object()).name = "Memo";
             d.codes[0] = 70;
         });
     },
     {"value Drawing.Layers(1).Style.Colour: 2 -> 20",
      R"(value Drawing.Grid(0,1).Name: "East" -> "Far East")",
      R"(value Drawing.Items(1).Name: "Note" -> "Memo")", "value Drawing.Codes(0): 7 -> 70"}},
    {"NothingAgainstAnObject",
     [] {
         // Nothing is set on b's side in a collection, a grid cell and a plain property. Each
         // becomes a "missing object" line.
         return Drawings([](Drawing& d) {
             d.layers[0] = nullptr;
             d.grid.Set({0, 0}, Variant(ObjectRef()));
             d.style = nullptr;
         });
     },
     {"missing object Drawing.Layers(0): object Layer -> Nothing",
      "missing object Drawing.Grid(0,0): object Layer -> Nothing",
      "missing object Drawing.Style: object Style -> Nothing"}},
    {"ObjectsOfTwoClassesAreNotLookedInto",
     [] {
         // A is Style against Layer, which is reported as a class difference and not walked into.
         // B is Style against Style, which is walked into and reports Colour.
         auto a = std::make_shared<Link>();
         auto b = std::make_shared<Link>();
         a->a = MakeStyle(1);
         b->a = MakeLayer("Style?", 1);
         a->b = MakeStyle(1);
         b->b = MakeStyle(2);
         return std::pair<ObjectRef, ObjectRef>(a, b);
     },
     {"class Link.A: object Style -> object Layer", "value Link.B.Colour: 1 -> 2"}},
    {"AnExternalObjectIsComparedByIdentity",
     [] {
         auto a = std::make_shared<Link>();
         auto b = std::make_shared<Link>();
         // A refers to the same foreign object on both sides and gives nothing. B holds two
         // distinct foreign objects of equal content and gives a value difference.
         a->a = b->a = Foreign();
         a->b = Foreign();
         b->b = models::MakeForeignLayer();  // equal content, another object
         return std::pair<ObjectRef, ObjectRef>(a, b);
     },
     {"value Link.B: object ForeignLayer -> object ForeignLayer"}},
    {"ACancelledPairIsNotCompared",
     [] {
         return Drawings([](Drawing& d) {
             // The cancel name "Style" matches both Drawing.Style and the Style of each layer, so
             // neither colour change is reported.
             d.style->colour = 90;             // Drawing.Style: cancelled
             d.layers[1]->style->colour = 20;  // Layer.Style: cancelled too
             d.layers[0]->name = "Cellar";     // compared
         });
     },
     {R"(value Drawing.Layers(0).Name: "Ground" -> "Cellar")"},
     {.cancel = "Style"}},
    {"ACancelledElementIsNotCompared",
     [] {
         // Only the element Layers(1) is cancelled; Layers(0) is still compared.
         return Drawings([](Drawing& d) {
             d.layers[1]->name = "Attic";
             d.layers[0]->name = "Cellar";
         });
     },
     {R"(value Drawing.Layers(0).Name: "Ground" -> "Cellar")"},
     {.cancel = "Layers(1)"}},
    {"TheLimitStopsTheWalk",
     [] {
         // With a limit of 2, only the first two differences in walk order appear, and the
         // Codes(1) change is not reported.
         return Drawings([](Drawing& d) {
             d.name = "Site";
             d.layers[0]->name = "Cellar";
             d.codes[1] = 80;
         });
     },
     {R"(value Drawing.Name: "Plan" -> "Site")",
      R"(value Drawing.Layers(0).Name: "Ground" -> "Cellar")"},
     {.limit = 2}},
    {"ALimitOfZeroComparesNothing",
     [] { return Drawings([](Drawing& d) { d.name = "Site"; }); },
     {},
     {.limit = 0}},
    {"RecursionAllowedFalseComparesTheRootsOwnValuesOnly",
     [] {
         // Only the root's own values are compared: Name and the elements of Codes. The Style set
         // to Nothing and the layer's name change give no line.
         return Drawings([](Drawing& d) {
             d.name = "Site";
             d.style = nullptr;
             d.layers[0]->name = "Cellar";
             d.codes[1] = 80;
         });
     },
     {R"(value Drawing.Name: "Plan" -> "Site")", "value Drawing.Codes(1): 8 -> 80"},
     {.recursion = false}},

    // --- The roots.
    {"TwoNothings", [] { return std::pair<ObjectRef, ObjectRef>(); }, {}},
    {"NothingAgainstARoot",
     [] { return std::pair<ObjectRef, ObjectRef>(nullptr, SampleDrawing()); },
     {"missing object Drawing: Nothing -> object Drawing"}},
    {"RootsOfTwoClasses",
     [] { return std::pair<ObjectRef, ObjectRef>(SampleDrawing(), MakeStyle(1)); },
     {"class Drawing: object Drawing -> object Style"}},
    {"ExternalRoots",
     [] { return std::pair<ObjectRef, ObjectRef>(Foreign(), models::MakeForeignLayer()); },
     {"value ForeignLayer: object ForeignLayer -> object ForeignLayer"}},
};

// Parameterized over Cases; each case becomes one named test.
class CompareCases : public ::testing::TestWithParam<Case> {};

TEST_P(CompareCases, GiveTheExpectedDifferencesInWalkOrder) {
    const Case& c = GetParam();
    models::RegisterModelServers();
    testserver::RegisterTestServers();
    // The structured binding holds both references, which keeps the graphs alive through the
    // compare.
    const auto [a, b] = c.make();
    EXPECT_EQ(Lines(CompareWith(c.settings, a, b)), c.expected);
}

// Names each instance after its case name.
INSTANTIATE_TEST_SUITE_P(Graphs, CompareCases, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ============================================================================================
// Sharing and cycles.

// Two layers sharing one style, or holding two equal styles.
std::shared_ptr<Drawing> TwoLayers(bool shareStyle) {
    // Both layers get colour 1, so with shareStyle the graphs differ only in whether the style
    // object is shared. The second layer's own style is replaced, and dropped, when it is shared.
    auto d = std::make_shared<Drawing>();
    d->layers = {MakeLayer("Ground", 1), MakeLayer("Roof", 1)};
    if (shareStyle) d->layers[1]->style = d->layers[0]->style;
    return d;
}

// A ring of `length` links whose values repeat 1, 2, 3.
std::shared_ptr<Link> Ring(int length) {
    // Values follow i % 3 + 1: length 3 gives 1,2,3 and length 6 gives 1,2,3,1,2,3, so both rings
    // show the same values as the walk goes round.
    std::vector<std::shared_ptr<Link>> links(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        links[static_cast<std::size_t>(i)] = std::make_shared<Link>();
        links[static_cast<std::size_t>(i)]->value = i % 3 + 1;
    }
    // The last link points back to the first, which closes a strong shared_ptr cycle.
    for (std::size_t i = 0; i < links.size(); ++i)
        links[i]->next = links[(i + 1) % links.size()];
    // Once the vector goes out of scope, the links are kept alive only by the cycle itself.
    return links[0];
}

// Releases a ring.
struct RingHolder {
    std::shared_ptr<Link> ring;
    // Resetting the root's next breaks the cycle. Without this, every link of the ring would
    // outlive the test.
    ~RingHolder() {
        if (ring) ring->next.reset();  // the rest unlinks itself as each link is freed
    }
};

// Like Case, but its only setting is whether objects are tracked.
struct SharingCase {
    const char* name;
    bool track;
    std::function<std::pair<ObjectRef, ObjectRef>()> make;
    std::vector<std::string> expected;
};

void PrintTo(const SharingCase& c, std::ostream* os) {
    *os << c.name;
}

// With tracking, the second meeting of a shared object is reported as "(shared)" on the side where
// the sharing happens.
const SharingCase SharingCases[] = {
    {"SharedAgainstDistinctWithTracking",
     true,
     [] { return std::pair<ObjectRef, ObjectRef>(TwoLayers(true), TwoLayers(false)); },
     {"sharing Drawing.Layers(1).Style: object Style (shared) -> object Style"}},
    {"DistinctAgainstSharedWithTracking",
     true,
     [] { return std::pair<ObjectRef, ObjectRef>(TwoLayers(false), TwoLayers(true)); },
     {"sharing Drawing.Layers(1).Style: object Style -> object Style (shared)"}},
    {"SharedAlikeWithTracking",
     true,
     [] { return std::pair<ObjectRef, ObjectRef>(TwoLayers(true), TwoLayers(true)); },
     {}},
    {"SharedAgainstDistinctWithoutTrackingIsEqual",
     false,
     [] { return std::pair<ObjectRef, ObjectRef>(TwoLayers(true), TwoLayers(false)); },
     {}},
    {"AnObjectSharedByAPropertyAndAnElement",
     true,
     [] {
         // a's drawing Style is the same object as the second layer's. b's is a distinct style of
         // equal colour. The line sits at Drawing.Style, the later of the two paths in walk order.
         auto a = TwoLayers(false);
         a->style = a->layers[1]->style;
         auto b = TwoLayers(false);
         b->style = MakeStyle(1);
         return std::pair<ObjectRef, ObjectRef>(a, b);
     },
     {"sharing Drawing.Style: object Style (shared) -> object Style"}},
};

class Sharing : public ::testing::TestWithParam<SharingCase> {};

// Only track is set; the server stays the model server default.
TEST_P(Sharing, IsADifferenceOnlyWithTracking) {
    const SharingCase& c = GetParam();
    const auto [a, b] = c.make();
    // Every other setting keeps its Settings default.
    EXPECT_EQ(Lines(CompareWith({.track = c.track}, a, b)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Graphs, Sharing, ::testing::ValuesIn(SharingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cycles, WithTrackingEndWhereTheyCloseOnBothSides) {
    // Both rings close after three links, so tracking ends the walk at the same point on both
    // sides and finds no difference.
    RingHolder a{Ring(3)}, b{Ring(3)};
    EXPECT_EQ(Lines(CompareWith({.track = true}, a.ring, b.ring)), std::vector<std::string>{});
}

TEST(Cycles, WithTrackingACycleThatClosesOnOneSideOnlyIsASharingDifference) {
    // a returns to its root after three Next steps, while b reaches a fresh link with value 1.
    // That mismatch is a sharing difference at Link.Next.Next.Next.
    RingHolder a{Ring(3)}, b{Ring(6)};  // the same values round and round
    EXPECT_EQ(Lines(CompareWith({.track = true}, a.ring, b.ring)),
              std::vector<std::string>{
                  "sharing Link.Next.Next.Next: object Link (shared) -> object Link"});
}

// Without tracking or a cancelling handler, the walk round the ring raises error 28, whose detail
// names the path it reached.
TEST(Cycles, WithoutTrackingAreError28UnlessAHandlerCancels) {
    RingHolder a{Ring(3)}, b{Ring(3)};
    models::RegisterModelServers();
    Replicor control;
    control.ObjectServerName(models::ModelServer);
    try {
        (void)control.Compare(a.ring, b.ring);
        FAIL() << "no error";
    } catch (const Error& e) {
        // Number 28 is expected here because neither tracking nor a handler stops the walk round
        // the ring.
        EXPECT_EQ(e.Number(), 28);
        EXPECT_NE(e.Detail().find("Link.Next.Next"), std::string::npos) << e.Detail();
    }
    // The guide's handler: cancel an object met before (CurrentObject is a's side).
    std::vector<const Object*> seen;
    // The handler reads the property on current to get the object about to be walked. It cancels
    // if that pointer was seen before, so each ring link is walked once.
    control.OnRecursionCheck([&](ObjectRef&, ObjectRef&, ObjectRef& current, std::string property,
                                 bool& cancel, std::int16_t) {
        const ObjectRef next = current->Invoke(property, InvokeKind::PropertyGet).Object();
        for (const Object* s : seen)
            if (s == next.get()) cancel = true;
        seen.push_back(next.get());
    });
    // With the handler cancelling, the ring compares as equal and no error is raised.
    EXPECT_TRUE(control.Compare(a.ring, b.ring).empty());
    // The first link's Next has value 2 in both rings; changing b's to 5 gives the single expected
    // line.
    static_cast<Link&>(*b.ring->next).value = 5;
    // Cleared so that pointers recorded during the previous compare do not cancel this walk at its
    // first step.
    seen.clear();
    EXPECT_EQ(Lines(control.Compare(a.ring, b.ring)),
              std::vector<std::string>{"value Link.Next.Value: 2 -> 5"});
}

// ============================================================================================
// RecursionCheck and the problem report.

struct Event {
    // Raw pointers are recorded only for identity comparison, and drawing keeps the objects alive.
    const Object* parent;
    const Object* current;
    std::string property;
    friend bool operator==(const Event&, const Event&) = default;
};

// Prints only the property, which is enough to tell events apart in a failure message.
void PrintTo(const Event& e, std::ostream* os) {
    *os << e.property;
}

// Copy and Compare should raise RecursionCheck for the same parent, current object and property.
// For Compare these are taken from the first graph, the one Copy read from.
TEST(CompareEvents, AreCopyWithTrackingsEventsOnTheFirstGraphsSide) {
    // Arrays of objects, Variant elements holding objects, Nothing and a shared style.
    models::ModelControl c;
    c.control.TrackObjects(true);
    auto drawing = SampleDrawing();
    // Adds a Nothing element. extra then holds a style that is also reachable through the first
    // layer, so the graph has a shared object.
    drawing->layers.push_back(nullptr);
    drawing->extra = Variant(ObjectRef(drawing->layers[0]->style));
    std::vector<Event> events;
    c.control.OnRecursionCheck([&](ObjectRef& root, ObjectRef& parent, ObjectRef& current,
                                   std::string property, bool&, std::int16_t status) {
        // The root seen by the handler is the drawing in both runs, and the status stays 0.
        EXPECT_EQ(root, drawing);
        EXPECT_EQ(status, 0);
        events.push_back({parent.get(), current.get(), property});
    });
    const ObjectRef copy = c.control.Copy(drawing);
    // The vector is moved into copied, then cleared so it is empty and known before Compare fills
    // it again.
    const std::vector<Event> copied = std::move(events);
    events.clear();
    EXPECT_TRUE(c.control.Compare(drawing, copy).empty());
    EXPECT_EQ(events, copied);
    // At least 10 events shows that both runs walked the graph, so the equality check is not
    // between two empty lists.
    EXPECT_GE(events.size(), 10u);
}

// The get of Specials.Raises fails. It is recorded as a Compare problem with number 1001 and
// reason "get failed", while Normal is still compared and reported.
TEST(CompareProblems, AGetThatFailsIsReportedAndLeavesThePropertyUncompared) {
    testserver::RegisterTestServers();
    Replicor control;
    control.ObjectServerName(testserver::ServerName);
    std::vector<ProblemRecord> records;
    control.OnProblem([&](const ProblemRecord& r) { records.push_back(r); });
    auto a = std::make_shared<testserver::Specials>();
    auto b = std::make_shared<testserver::Specials>();
    b->normal = 1;
    EXPECT_EQ(Lines(control.Compare(a, b)),
              std::vector<std::string>{"value Specials.Normal: 0 -> 1"});
    // Set only if a record names the failing property, so a missing record fails the test.
    bool raises = false;
    for (const ProblemRecord& r : records) {
        EXPECT_EQ(r.operation, ProblemOperation::Compare);
        if (r.path == "Specials.Raises") {
            raises = true;
            EXPECT_EQ(r.number, 1001);
            EXPECT_EQ(r.reason, "get failed");
        }
    }
    EXPECT_TRUE(raises);
    EXPECT_STREQ(OperationName(ProblemOperation::Compare), "Compare");
}

// A name of spaces only is stored as empty, so even comparing two Nothings raises 600.
TEST(CompareErrors, NoServerNameIs600) {
    Replicor control;
    control.ObjectServerName("  ");
    try {
        (void)control.Compare(nullptr, nullptr);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 600);
    }
}

// ============================================================================================
// Depth: exactly MaxWalkDepth levels compare, one more is error 28.

class CompareDepth : public ::testing::TestWithParam<int> {};

// a's chain and b's chain differ only in the last node's value. With levels = 3 the path is
// "Node.Next.Next.Value", and a's side prints "3" against "-1".
TEST_P(CompareDepth, HoldsAtTheLimitAndEndsOnePastItWithError28) {
    const int levels = GetParam();
    testserver::RegisterTestServers();
    Replicor control;
    control.ObjectServerName(testserver::ServerName);
    const auto a = testserver::MakeChain(levels);
    const auto b = testserver::MakeChain(levels);
    // Follows next to b's last node, the one whose value is changed.
    Node* last = b.get();
    while (last->next)
        last = static_cast<Node*>(last->next.get());
    last->value = -1;
    try {
        const std::vector<Difference> differences = control.Compare(a, b);
        // Reaching this point with levels past MaxWalkDepth means no error was raised, which fails
        // the test.
        ASSERT_LE(levels, MaxWalkDepth) << "no error one level past the limit";
        ASSERT_EQ(differences.size(), 1u);
        std::string path = "Node";
        // Adds ".Next" levels - 1 times, one for each step from the root to the last node.
        for (int i = 1; i < levels; ++i)
            path += ".Next";
        EXPECT_EQ(differences[0].path, path + ".Value");
        EXPECT_EQ(differences[0].a, std::to_string(levels));
        EXPECT_EQ(differences[0].b, "-1");
    } catch (const Error& e) {
        // Reaching the catch is allowed only for the chain one level past the limit.
        EXPECT_GT(levels, MaxWalkDepth) << e.what();
        EXPECT_EQ(e.Number(), 28);
        EXPECT_NE(e.Detail().find("Node.Next"), std::string::npos) << e.Detail();
    }
}

// Exactly two chains: one at MaxWalkDepth and one a level past it.
INSTANTIATE_TEST_SUITE_P(Chains, CompareDepth, ::testing::Values(MaxWalkDepth, MaxWalkDepth + 1),
                         [](const auto& info) {
                             return info.param == MaxWalkDepth ? std::string("AtTheLimit")
                                                               : std::string("OnePast");
                         });

}  // namespace
