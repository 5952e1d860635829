// Replicor::Compare on random graphs of the model server (fixed seeds): a graph equals its copy
// and its Stream read back, and one value changed anywhere in the read-back graph is exactly one
// difference, at that value's path.
#include <gtest/gtest.h>

#include <cmath>       // NaN
#include <cstdint>     // value types
#include <functional>  // mutations
#include <memory>      // object graphs
#include <random>      // the graphs
#include <set>         // objects met while unlinking
#include <string>
#include <string_view>
#include <vector>

#include "replicor/replicor.hpp"
#include "support/model_server.hpp"

namespace {

using namespace replicor;
using models::Drawing;
using models::Layer;
using models::Link;
using models::Style;

// Random graphs of Drawings, Layers, Styles and Links. With `cycles` an object may be met again
// anywhere below itself (graphs for TrackObjects); without, only objects already complete are
// met again, so the graph shares objects but has no cycle.
class Generator {
  public:
    // The seed fixes every choice, so the same seed and `cycles` flag always give the same graph;
    // both tests rely on this to report a failing seed.
    Generator(std::uint32_t seed, bool cycles) : m_rng(seed), m_cycles(cycles) {}

    // The root is a Drawing of depth 5. The budget cuts off new objects only where AnyObject is
    // reached, so it bounds the graph's size only loosely.
    std::shared_ptr<Drawing> Root() { return NewDrawing(5); }

  private:
    // Uniform over 0..n-1, so n must be at least 1. For example, Pick(3) - 1 gives -1, 0 or 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    // True for 'percent' of the 100 outcomes of Pick(100). For example, Chance(25) is true when
    // Pick(100) is 0..24.
    bool Chance(int percent) { return Pick(100) < percent; }

    template <class T>
    std::shared_ptr<T> Made(std::shared_ptr<T> object) {
        // With cycles, the object enters the pool before its fields are filled, so objects made
        // below it can pick it and close a cycle.
        --m_budget;
        if (m_cycles) m_pool.push_back(object);
        return object;
    }
    template <class T>
    std::shared_ptr<T> Done(std::shared_ptr<T> object) {
        // Without cycles, an object enters the pool only after all its fields are set, so anything
        // picked from the pool cannot reach the object being built; the graph shares objects but
        // stays acyclic.
        if (!m_cycles) m_pool.push_back(object);
        return object;
    }
    template <class T>
    std::shared_ptr<T> FromPool() {
        std::vector<std::shared_ptr<T>> fitting;
        // Filters the pool by dynamic type; FromPool<Object> accepts every pooled object.
        for (const ObjectRef& o : m_pool)
            if (auto t = std::dynamic_pointer_cast<T>(o)) fitting.push_back(t);
        // Callers fall through to making a new object when this returns null, except AnyObject,
        // which returns the null as a link.
        if (fitting.empty()) return nullptr;
        return fitting[static_cast<std::size_t>(Pick(static_cast<int>(fitting.size())))];
    }

    std::shared_ptr<Style> NewStyle() {
        // A quarter of the time an existing Style is reused, if one exists, which makes objects
        // shared between paths.
        if (Chance(25))
            if (auto met = FromPool<Style>()) return met;
        auto s = Made(std::make_shared<Style>());
        // Colour lies in -500..499.
        s->colour = Pick(1000) - 500;
        return Done(s);
    }

    std::shared_ptr<Layer> NewLayer(int depth) {
        if (Chance(20))
            if (auto met = FromPool<Layer>()) return met;
        auto l = Made(std::make_shared<Layer>());
        l->name = Text();
        l->style = Chance(70) ? NewStyle() : nullptr;
        // Layers get the caller's depth unchanged and pass depth - 1 on, so an owner chain still
        // ends.
        l->owner = AnyObject(depth - 1);
        return Done(l);
    }

    std::shared_ptr<Link> NewLink(int depth) {
        auto k = Made(std::make_shared<Link>());
        // Link itself is never reused here, but AnyObject's pool case can return a Link already
        // made.
        k->value = Pick(100);
        k->a = AnyObject(depth - 1);
        k->b = AnyObject(depth - 1);
        k->next = AnyObject(depth - 1);
        return Done(k);
    }

    std::shared_ptr<Drawing> NewDrawing(int depth) {
        auto d = Made(std::make_shared<Drawing>());
        d->name = Text();
        // Zero to three layers; each is null 15% of the time, and always null at depth 0.
        for (int i = Pick(4); i > 0; --i)
            d->layers.push_back(Chance(85) && depth > 0 ? NewLayer(depth - 1) : nullptr);
        // Three grid shapes: unallocated; one dimension with lower bound -1, 0 or 1 and zero to
        // three cells; or two dimensions with lower bounds 0 and 1 and one or two cells each.
        switch (Pick(3)) {
            case 0:
                break;  // unallocated
            case 1:
                d->grid = SafeArray(vt::Object, {ArrayBound{Pick(3) - 1, std::uint32_t(Pick(4))}});
                break;
            default:
                d->grid = SafeArray(vt::Object, {ArrayBound{0, std::uint32_t(1 + Pick(2))},
                                                 ArrayBound{1, std::uint32_t(1 + Pick(2))}});
        }
        // Every cell of the grid gets an object from AnyObject, which may be null.
        for (ObjectRef& cell : d->grid.Elements<ObjectRef>())
            cell = AnyObject(depth - 1);
        // Items may nest arrays two levels below the top array.
        d->items = Items(depth, 2);
        // Not Null: a Stream's reader never assigns Null to a property, which then keeps the
        // new instance's Empty (Compare reports that as a difference of type, rightly).
        d->extra = Chance(30) ? Variant(AnyObject(depth - 1)) : Scalar();
        // Scalar can return Null, so that case is replaced by a Long 0; an Empty from Scalar is
        // kept.
        if (d->extra.IsNull()) d->extra = Variant(std::int32_t{0});
        // Zero to four codes in -1000..999.
        for (int i = Pick(5); i > 0; --i)
            d->codes.push_back(Pick(2000) - 1000);
        d->style = Chance(60) ? NewStyle() : nullptr;
        return Done(d);
    }

    ObjectRef AnyObject(int depth) {
        // At depth 0, or once the budget is spent, no new object is made: half the time a pooled
        // object (or null if the pool is empty), otherwise null. This ends the recursion.
        if (depth <= 0 || m_budget <= 0) return Chance(50) ? FromPool<Object>() : nullptr;
        // Out of ten: one null, one pooled object, two each of Style, Layer and Link, and two
        // Drawings one level shallower.
        switch (Pick(10)) {
            case 0:
                return nullptr;
            case 1:
                return FromPool<Object>();
            case 2:
            case 3:
                return NewStyle();
            case 4:
            case 5:
                return NewLayer(depth);
            case 6:
            case 7:
                return NewLink(depth);
            default:
                return NewDrawing(depth - 1);
        }
    }

    // A Variant array of plain values, objects and arrays nested up to `nesting` deep.
    SafeArray Items(int depth, int nesting) {
        // Up to four elements. Kind 0 nests an array only while nesting remains; otherwise it
        // falls through to a scalar. Kind 1 is an object, and every other kind is a scalar.
        std::vector<Variant> items;
        for (int i = Pick(5); i > 0; --i) {
            const int kind = Pick(10);
            if (kind == 0 && nesting > 0) {
                items.emplace_back(Items(depth, nesting - 1));
            } else if (kind == 1) {
                items.emplace_back(AnyObject(depth - 1));
            } else {
                items.push_back(Scalar());
            }
        }
        // Pick(3) - 1 passes -1, 0 or 1 with the elements.
        return SafeArray::FromVector(std::move(items), Pick(3) - 1);
    }

    std::string Text() {
        using namespace std::string_view_literals;
        // The sv literals keep the embedded zero byte of "a\0b" (length 3), which a plain char
        // pointer would cut at the zero. The list also holds an empty and a non-ASCII text.
        static constexpr std::string_view words[] = {""sv,         "Ground"sv, "Roof"sv,
                                                     "\xff\xfe"sv, "a\0b"sv,   "Ŝtilo"sv};
        std::string text(words[Pick(6)]);
        // 30% of texts get a number 0..99 appended, for example "Roof42".
        if (Chance(30)) text += std::to_string(Pick(100));
        return text;
    }

    Variant Scalar() {
        // Thirteen cases: Empty, Null and one per plain value type.
        switch (Pick(13)) {
            case 0:
                return Variant();
            case 1:
                return Variant(Null);
            case 2:
                // A Long in -2^29..2^29 - 1, since Pick(1 << 30) gives 0..2^30 - 1.
                return Variant(std::int32_t(Pick(1 << 30) - (1 << 29)));
            case 3:
                // NaN 10% of the time, otherwise a multiple of 1/7 between about -1428.6 and
                // 1428.4.
                return Variant(Chance(10) ? std::nan("") : (Pick(20000) - 10000) / 7.0);
            case 4:
                return Variant(Text());
            case 5:
                return Variant(Chance(50));
            case 6:
                // -30000..29999 fits in int16 without wrapping.
                return Variant(std::int16_t(Pick(60000) - 30000));
            case 7:
                return Variant(std::uint8_t(Pick(256)));
            case 8:
                return Variant(Currency::FromScaled(Pick(1 << 30) - (1 << 29)));
            case 9:
                // Serials run from 40000 to 42499.875 in steps of 1/8.
                return Variant(Date{40000.0 + Pick(20000) / 8.0});
            case 10:
                return Variant(Decimal{std::uint64_t(Pick(1 << 30)), std::uint32_t(Pick(3)),
                                       std::uint8_t(Pick(29)), Chance(50)});
            case 11:
                // Negative zero 10% of the time, which ChangeWithinType must still turn into a
                // different value.
                return Variant(Chance(10) ? -0.0f : (Pick(2000) - 1000) / 8.0f);
            default:
                // Error codes 0..999.
                return Variant(ErrorValue{Pick(1000)});
        }
    }

    std::mt19937 m_rng;
    const bool m_cycles;
    int m_budget = 80;
    // The objects that may be met again; see Made and Done for when each enters.
    std::vector<ObjectRef> m_pool;
};

// Every object of a graph, each once.
void Collect(const ObjectRef& object, std::set<const Object*>& seen, std::vector<ObjectRef>& all);

void CollectVariant(const Variant& v, std::set<const Object*>& seen, std::vector<ObjectRef>& all) {
    // Objects directly in a Variant are walked, and so are arrays of Variants, recursively, and
    // arrays of objects. Other arrays hold no objects.
    if (v.IsObject()) Collect(v.Object(), seen, all);
    if (v.IsArray()) {
        if (v.Array().ElementType() == vt::Variant)
            for (const Variant& e : v.Array().Elements<Variant>())
                CollectVariant(e, seen, all);
        if (v.Array().ElementType() == vt::Object)
            for (const ObjectRef& e : v.Array().Elements<ObjectRef>())
                Collect(e, seen, all);
    }
}

void Collect(const ObjectRef& object, std::set<const Object*>& seen, std::vector<ObjectRef>& all) {
    // Null links and objects already seen stop the walk, which is what lets it finish on cycles
    // and list shared objects once.
    if (!object || !seen.insert(object.get()).second) return;
    // The start object is always first in `all`; HasCycle depends on that.
    all.push_back(object);
    // Style has no object fields, so it needs no branch.
    if (auto d = std::dynamic_pointer_cast<Drawing>(object)) {
        for (const auto& l : d->layers)
            Collect(l, seen, all);
        // Wrapping the grid and items in a Variant reuses the array walk of CollectVariant.
        CollectVariant(Variant(d->grid), seen, all);
        CollectVariant(Variant(d->items), seen, all);
        CollectVariant(d->extra, seen, all);
        Collect(d->style, seen, all);
    } else if (auto l = std::dynamic_pointer_cast<Layer>(object)) {
        Collect(l->style, seen, all);
        Collect(l->owner, seen, all);
    } else if (auto k = std::dynamic_pointer_cast<Link>(object)) {
        Collect(k->a, seen, all);
        Collect(k->b, seen, all);
        Collect(k->next, seen, all);
    }
}

// Holds graphs and cuts every link between their objects at the end, cycles included.
struct Graphs {
    std::vector<ObjectRef> roots;
    // Objects on a cycle of shared_ptrs would never be freed. Every object is listed first, and
    // only then are links cleared, so clearing one object cannot hide others still reached through
    // it.
    ~Graphs() {
        std::set<const Object*> seen;
        std::vector<ObjectRef> all;
        for (const ObjectRef& root : roots)
            Collect(root, seen, all);
        for (const ObjectRef& o : all) {
            if (auto d = std::dynamic_pointer_cast<Drawing>(o)) {
                d->layers.clear();
                // Replacing the grid with a fresh object array drops every cell link.
                d->grid = SafeArray(vt::Object);
                d->items = SafeArray(vt::Variant);
                d->extra = Variant();
                d->style = nullptr;
            } else if (auto l = std::dynamic_pointer_cast<Layer>(o)) {
                l->style = nullptr;
                l->owner = nullptr;
            } else if (auto k = std::dynamic_pointer_cast<Link>(o)) {
                k->a = k->b = k->next = nullptr;
            }
        }
    }
    // Returns its argument so a graph can be registered and named in one statement.
    ObjectRef Keep(ObjectRef root) {
        roots.push_back(root);
        return root;
    }
};

std::string Describe(const std::vector<Difference>& differences) {
    // Empty exactly when there are no differences, so EXPECT_EQ with "" prints every difference on
    // failure.
    std::string text;
    for (const Difference& d : differences)
        text += DifferenceText(d) + "\n";
    return text;
}

struct Mode {
    bool track;
    const char* name;
    // Lets gtest print the parameter by its name.
    friend void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }
};

class RandomGraphs : public ::testing::TestWithParam<Mode> {};

// Whether a path of the graph leads back to an object on it.
bool HasCycle(const ObjectRef& root) {
    // An object is on a cycle when it is reachable from one of the objects reachable from it.
    std::set<const Object*> seen;
    std::vector<ObjectRef> all;
    Collect(root, seen, all);
    // An object is on a cycle when it can reach itself: search from each one's subobjects.
    for (const ObjectRef& o : all) {
        std::set<const Object*> below;
        std::vector<ObjectRef> reached;
        Collect(o, below, reached);
        // Starting at 1 skips reached[0], which is o itself.
        for (std::size_t i = 1; i < reached.size(); ++i) {
            std::set<const Object*> fromThere;
            std::vector<ObjectRef> back;
            Collect(reached[i], fromThere, back);
            if (fromThere.count(o.get()) != 0) return true;
        }
    }
    return false;
}

TEST_P(RandomGraphs, EqualTheirCopyAndTheirStreamReadBack) {
    // TrackObjects is switched on for the same runs in which the generator builds cycles.
    const bool track = GetParam().track;
    models::ModelControl c;
    c.control.TrackObjects(track);
    int cyclic = 0;
    std::size_t objects = 0;
    // Seeds 1..100; the second test uses 101..200, so the two tests never share a graph.
    for (std::uint32_t seed = 1; seed <= 100; ++seed) {
        Graphs graphs;
        const ObjectRef x = graphs.Keep(Generator(seed, track).Root());
        const ObjectRef copy = graphs.Keep(c.control.Copy(x));
        const ObjectRef back =
            graphs.Keep(c.control.ObjectFromStream(c.control.StreamFromObject(x)));
        // The copy, the read-back graph and the original are compared in all three pairs.
        EXPECT_EQ(Describe(c.control.Compare(x, copy)), "") << "seed " << seed;
        EXPECT_EQ(Describe(c.control.Compare(x, back)), "") << "seed " << seed;
        EXPECT_EQ(Describe(c.control.Compare(back, copy)), "") << "seed " << seed;
        std::set<const Object*> seen;
        std::vector<ObjectRef> all;
        Collect(x, seen, all);
        objects += all.size();
        // A bool adds 0 or 1, counting the cyclic graphs.
        cyclic += HasCycle(x);
    }
    // The graphs are worth comparing: a dozen objects on average, cycles where they may be.
    EXPECT_GT(objects, 1000u);
    if (track) {
        // With tracking, more than a fifth of the graphs must really contain a cycle; without it,
        // none may.
        EXPECT_GT(cyclic, 20);
    } else {
        EXPECT_EQ(cyclic, 0);
    }
}

// The lambda turns each Mode's name into the instantiated test's name.
INSTANTIATE_TEST_SUITE_P(Modes, RandomGraphs,
                         ::testing::Values(Mode{false, "SharedObjects"},
                                           Mode{true, "SharedObjectsAndCyclesTracked"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- One value changed.

// A plain value of the graph and how to change it within its type.
struct Place {
    std::string path;
    // Mutates the graph in place when called; it holds pointers or references into that graph, so
    // the graph must outlive the Place.
    std::function<void()> change;
};

// Lists the places of a graph without sharing, written independently of the walker: the root's
// class, ".Name" per property, "(i)" or "(i,j)" per element.
void Places(const ObjectRef& object, const std::string& path, std::vector<Place>& out);

// Each change keeps the type and gives a different value. XOR 1 flips the lowest bit; for example,
// -500 becomes -499 and 6 becomes 7.
void ChangeWithinType(Variant& v) {
    switch (v.Type()) {
        case vt::Long:
            v = Variant(v.Get<std::int32_t>() ^ 1);
            return;
        case vt::Integer:
            // The int16 is promoted to int for the XOR and cast back; for example, -30000 becomes
            // -29999.
            v = Variant(std::int16_t(v.Get<std::int16_t>() ^ 1));
            return;
        case vt::Byte:
            v = Variant(std::uint8_t(v.Get<std::uint8_t>() ^ 1));
            return;
        case vt::Double: {
            const double d = v.Get<double>();
            // NaN becomes 1.5, and zero (including -0.0, which equals 0) becomes 1.0. Plain
            // negation would leave -0.0 equal to 0.0, and NaN would stay NaN.
            v = Variant(std::isnan(d) ? 1.5 : d == 0 ? 1.0 : -d);
            return;
        }
        case vt::Single: {
            const float f = v.Get<float>();
            v = Variant(std::isnan(f) ? 1.5f : f == 0 ? 1.0f : -f);
            return;
        }
        case vt::String:
            // Appending "~" always changes the text, even when it is empty.
            v = Variant(v.Get<std::string>() + "~");
            return;
        case vt::Boolean:
            v = Variant(!v.Get<bool>());
            return;
        case vt::Currency:
            v = Variant(Currency::FromScaled(v.Get<Currency>().scaled ^ 1));
            return;
        case vt::Date:
            v = Variant(Date{v.Get<Date>().serial + 1.0});
            return;
        case vt::Decimal: {
            Decimal d = v.Get<Decimal>();
            // Flips the lowest bit of lo and keeps the other fields.
            d.lo ^= 1;
            v = Variant(d);
            return;
        }
        case vt::Error:
            v = Variant(ErrorValue{v.Get<ErrorValue>().code ^ 1});
            return;
        default:
            return;
    }
}

void VariantPlaces(Variant& v, const std::string& path, std::vector<Place>& out) {
    if (v.IsObject()) {
        Places(v.Object(), path, out);
    } else if (v.IsArray()) {
        SafeArray& array = v.Array();
        // Walks the array as Variants.
        std::span<Variant> elements = array.Elements<Variant>();
        for (std::size_t i = 0; i < elements.size(); ++i)
            VariantPlaces(elements[i],
                          path + "(" + std::to_string(array.LBound() + std::int32_t(i)) + ")", out);
    } else if (!v.IsEmpty() && !v.IsNull()) {
        // The closure holds a reference to the Variant inside the graph. Empty and Null get no
        // place because ChangeWithinType cannot change them within their type.
        out.push_back({path, [&v] { ChangeWithinType(v); }});
    }
}

// A null object matches no cast and adds nothing. Layers and Codes are indexed from 0, Grid and
// Items from their lower bounds.
void Places(const ObjectRef& object, const std::string& path, std::vector<Place>& out) {
    if (auto d = std::dynamic_pointer_cast<Drawing>(object)) {
        out.push_back({path + ".Name", [d] { d->name += "~"; }});
        for (std::size_t i = 0; i < d->layers.size(); ++i)
            Places(d->layers[i], path + ".Layers(" + std::to_string(i) + ")", out);
        const std::span<ObjectRef> cells = d->grid.Elements<ObjectRef>();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            std::string index;
            if (d->grid.Dimensions() == 1) {
                index = std::to_string(d->grid.LBound(1) + std::int32_t(i));
            } else {
                // Cells are numbered with the second index fastest. For example, with bounds (0,
                // two cells) and (1, two cells), cell 3 is row 0 + 3/2 = 1, column 1 + 3%2 = 2,
                // giving "(1,2)".
                const std::uint32_t columns = d->grid.Bounds()[1].count;
                index = std::to_string(d->grid.LBound(1) + std::int32_t(i / columns)) + "," +
                        std::to_string(d->grid.LBound(2) + std::int32_t(i % columns));
            }
            Places(cells[i], path + ".Grid(" + index + ")", out);
        }
        std::span<Variant> elements = d->items.Elements<Variant>();
        for (std::size_t i = 0; i < elements.size(); ++i)
            VariantPlaces(
                elements[i],
                path + ".Items(" + std::to_string(d->items.LBound() + std::int32_t(i)) + ")", out);
        VariantPlaces(d->extra, path + ".Extra", out);
        for (std::size_t i = 0; i < d->codes.size(); ++i)
            out.push_back(
                {path + ".Codes(" + std::to_string(i) + ")", [d, i] { d->codes[i] ^= 1; }});
        Places(d->style, path + ".Style", out);
    } else if (auto l = std::dynamic_pointer_cast<Layer>(object)) {
        out.push_back({path + ".Name", [l] { l->name += "~"; }});
        Places(l->style, path + ".Style", out);
        Places(l->owner, path + ".Owner", out);
    } else if (auto s = std::dynamic_pointer_cast<Style>(object)) {
        out.push_back({path + ".Colour", [s] { s->colour ^= 1; }});
    } else if (auto k = std::dynamic_pointer_cast<Link>(object)) {
        out.push_back({path + ".Value", [k] { k->value ^= 1; }});
        Places(k->a, path + ".A", out);
        Places(k->b, path + ".B", out);
        Places(k->next, path + ".Next", out);
    }
}

TEST(RandomGraphChanges, OneValueChangedIsOneDifferenceAtItsPath) {
    // TrackObjects is left at the control's default here.
    models::ModelControl c;
    std::size_t changes = 0;
    for (std::uint32_t seed = 101; seed <= 200; ++seed) {
        Graphs graphs;
        const ObjectRef x = graphs.Keep(Generator(seed, false).Root());
        // Read back, the graph has no object of x and, without TrackObjects, no sharing: each
        // value of it stands at one path.
        const ObjectRef y = graphs.Keep(c.control.ObjectFromStream(c.control.StreamFromObject(x)));
        std::vector<Place> places;
        // The root path is the class name "Drawing", as Compare writes it.
        Places(y, "Drawing", places);
        // Never empty while the root is a Drawing, which always adds its ".Name".
        ASSERT_FALSE(places.empty());
        // Reseeding with the test's seed makes the chosen place reproducible from the seed printed
        // on failure.
        std::mt19937 rng(seed);
        const Place& place =
            places[std::uniform_int_distribution<std::size_t>(0, places.size() - 1)(rng)];
        // Only y changes; x keeps the old value, so exactly one value differs.
        place.change();
        const std::vector<Difference> differences = c.control.Compare(x, y);
        ASSERT_EQ(differences.size(), 1u) << "seed " << seed << ", " << place.path << "\n"
                                          << Describe(differences);
        EXPECT_EQ(differences[0].path, place.path) << "seed " << seed;
        EXPECT_EQ(differences[0].kind, DifferenceKind::Value) << "seed " << seed;
        // The two reported values must differ, which the change guarantees within the type.
        EXPECT_NE(differences[0].a, differences[0].b) << "seed " << seed;
        ++changes;
    }
    // ASSERT failures end the test early, so a count of 100 confirms every seed ran to the end.
    EXPECT_EQ(changes, 100u);
}

}  // namespace
