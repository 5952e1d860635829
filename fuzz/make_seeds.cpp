// Writes the seed corpora of the fuzzers into DIRECTORY/<target>/, one file per input: for the
// Stream reader, real Streams of the test server's classes and two oddities; for the property
// bag, the control's saved settings and bags holding every value type a bag stores.

#include <cstdint>     // bounds
#include <cstdio>      // the files
#include <filesystem>  // the corpus directories
#include <memory>      // objects
#include <string>      // file names
#include <utility>     // std::move
#include <vector>      // the Streams

#include "bag/bag_writer.hpp"
#include "replicor/control.hpp"
#include "replicor/property_bag.hpp"
#include "replicor/safe_array.hpp"
#include "support/test_server.hpp"

namespace {

using replicor::ArrayBound;
using replicor::ObjectRef;
using replicor::SafeArray;
using replicor::Variant;
namespace vt = replicor::vt;

// Builds an array of the given element type and bounds and stores i % 100 as an int32 in each
// element, in storage order. It relies on SetAt to convert the value to the element type, and any
// array of more than 100 elements repeats from 0.
SafeArray Counting(replicor::VarType type, std::vector<ArrayBound> bounds) {
    SafeArray array(type, bounds);
    for (std::size_t i = 0; i < array.size(); ++i)
        array.SetAt(i, static_cast<std::int32_t>(i % 100));
    return array;
}

// Returns the graphs whose Streams seed the reader. They start with a Nothing root, then cover
// every scalar and array type, nested Variant arrays, a composite with a chain, arrays holding
// objects and Nothings, a longer chain and three default-built objects.
std::vector<ObjectRef> Graphs() {
    std::vector<ObjectRef> graphs;
    // A null root gives the Stream of Nothing.
    graphs.push_back(nullptr);

    auto scalars = std::make_shared<testserver::Scalars>();
    scalars->integerValue = -2;
    scalars->longValue = 70000;
    scalars->singleValue = 1.5f;
    scalars->doubleValue = 2.25;
    scalars->currencyValue = replicor::Currency::FromScaled(15000);
    scalars->dateValue = replicor::Date{45000.5};
    scalars->stringValue = "text";
    scalars->booleanValue = true;
    scalars->decimalValue = replicor::Decimal{12345, 0, 2, true};
    scalars->byteValue = 200;
    scalars->errorValue = replicor::ErrorValue{5};
    graphs.push_back(scalars);

    auto arrays = std::make_shared<testserver::Arrays>();
    // The bounds differ across the arrays, with negative and non-zero lower bounds and two, three
    // and five dimensions, so the seeds cover many array shapes.
    arrays->integers = Counting(vt::Integer, {{-2, 3}});
    arrays->longs = Counting(vt::Long, {{1, 2}, {-1, 2}});
    arrays->singles = Counting(vt::Single, {{0, 2}});
    arrays->doubles = Counting(vt::Double, {{0, 1}, {0, 1}, {0, 2}});
    arrays->currencies = Counting(vt::Currency, {{3, 2}});
    arrays->dates = Counting(vt::Date, {{0, 2}});
    arrays->strings = Counting(vt::String, {{0, 3}});
    arrays->booleans = Counting(vt::Boolean, {{0, 2}});
    arrays->variants = Counting(vt::Variant, {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 2}});
    arrays->bytes = Counting(vt::Byte, {{0, 4}});
    arrays->decimals = Counting(vt::Decimal, {{0, 2}});
    arrays->longList = {1, 2, 3};
    graphs.push_back(arrays);

    // inner holds a string array and a Null, and outer holds a Double, inner and a Decimal array,
    // so holder->value nests Variant arrays two levels deep.
    SafeArray inner(vt::Variant, {{0, 2}});
    inner.SetAt(0, Variant(Counting(vt::String, {{1, 2}})));
    inner.SetAt(1, Variant(replicor::Null));
    SafeArray outer(vt::Variant, {{-1, 3}});
    outer.SetAt(0, 3.5);
    outer.SetAt(1, Variant(std::move(inner)));
    outer.SetAt(2, Variant(Counting(vt::Decimal, {{0, 1}})));
    auto holder = std::make_shared<testserver::VariantHolder>();
    holder->value = Variant(std::move(outer));
    holder->second = replicor::Null;
    graphs.push_back(holder);

    auto composite = std::make_shared<testserver::Composite>();
    composite->id = 7;
    composite->name = "seven";
    composite->values = Counting(vt::Long, {{-1, 3}});
    composite->child = testserver::MakeChain(3);
    // scalars, already a seed of its own, is reused as a subobject here and in collections below.
    composite->other = scalars;
    composite->tag = Variant(Counting(vt::Integer, {{0, 2}}));
    graphs.push_back(composite);

    // Arrays of objects: an Object() array with a Nothing, and objects in Variant elements.
    auto collections = std::make_shared<testserver::Arrays>();
    // An Object() array holding a chain, a Nothing and scalars, beside Variant elements that hold
    // an object, an empty reference and an array of objects.
    collections->objects =
        SafeArray::FromVector(std::vector<ObjectRef>{testserver::MakeChain(2), nullptr, scalars});
    SafeArray held(vt::Variant, {{0, 3}});
    held.SetAt(0, Variant(ObjectRef(testserver::MakeChain(1))));
    held.SetAt(1, Variant(ObjectRef()));
    held.SetAt(2, Variant(SafeArray::FromVector(std::vector<ObjectRef>{scalars})));
    collections->variants = std::move(held);
    graphs.push_back(collections);

    graphs.push_back(testserver::MakeChain(6));
    // Specials, Bare and NoReadable are added as default-constructed objects of the test server's
    // classes.
    graphs.push_back(std::make_shared<testserver::Specials>());
    graphs.push_back(std::make_shared<testserver::Bare>());
    graphs.push_back(std::make_shared<testserver::NoReadable>());
    return graphs;
}

// Streams no writer makes: a FormatVersion 2 object and a bare array stream.
std::vector<std::vector<std::uint8_t>> Oddities() {
    // Both Streams are written entry by entry with BagWriter, and each writer's Finish completes
    // its bag before out is returned.
    std::vector<std::vector<std::uint8_t>> out(2);
    {
        replicor::bag::BagWriter w(out[0]);
        w.WriteLong("@SF#", 18);
        w.WriteString("@OT#", "Node");
        w.WriteLong("Value", 1);
        w.Finish();
    }
    {
        replicor::bag::BagWriter w(out[1]);
        // The second Stream writes its header and bound entries directly and then nests the
        // elements under "@AE#"; the nested writer is finished before its parent.
        w.WriteLong("@SF#", 50397217);
        w.WriteLong("D1", 0);
        w.WriteLong("G1", 1);
        replicor::bag::BagWriter e = w.BeginNested("@AE#");
        e.WriteLong("0", 4);
        e.WriteLong("1", 5);
        e.Finish();
        w.Finish();
    }
    return out;
}

// Bags as a container would save them: the control's settings, default and not, and one entry
// of every value type, plus a bag that repeats a key.
std::vector<replicor::ByteArray> Bags() {
    std::vector<replicor::ByteArray> out;
    replicor::Replicor control;
    replicor::PropertyBag defaults;
    // The first bag holds the settings of a freshly made control.
    control.WriteProperties(defaults);
    out.push_back(defaults.Contents());
    control.ObjectServerName("TestServer");
    // Each setting is flipped from its current value, so the second bag differs from the first in
    // each of these settings, whatever the defaults are.
    control.RecursionAllowed(!control.RecursionAllowed());
    control.RaiseRecursionCheckEvent(!control.RaiseRecursionCheckEvent());
    control.SetExternalReferences(!control.SetExternalReferences());
    control.TrackObjects(!control.TrackObjects());
    control.ProblemsNotification(replicor::OnSubobjectProblem);
    replicor::PropertyBag changed;
    control.WriteProperties(changed);
    out.push_back(changed.Contents());

    replicor::PropertyBag values;
    // One Variant of each type a bag stores, from empty and Null through the scalars to a byte
    // array and an empty byte SafeArray.
    const Variant all[] = {Variant(),
                           Variant(replicor::Null),
                           Variant(std::int16_t{-3}),
                           Variant(std::int32_t{70000}),
                           Variant(1.5f),
                           Variant(-2.25),
                           Variant(replicor::Currency::FromScaled(-15000)),
                           Variant(replicor::Date{-1.25}),
                           Variant(std::string("text")),
                           Variant(std::string("\xff\xfe")),
                           Variant(replicor::ErrorValue{5}),
                           Variant(true),
                           Variant(replicor::Decimal{12345, 0, 2, true}),
                           Variant(std::uint8_t{200}),
                           Variant(SafeArray::FromVector(std::vector<std::uint8_t>{1, 2, 3}, -1)),
                           Variant(SafeArray(vt::Byte))};
    int n = 0;
    for (const Variant& v : all)
        values.WriteProperty("K" + std::to_string(n++), v);
    out.push_back(values.Contents());

    // A bag written directly that repeats ObjectServerName, first as a Long and then as a String,
    // to seed the reader's handling of a duplicate key of another type.
    std::vector<std::uint8_t> repeated;
    replicor::bag::BagWriter w(repeated);
    w.WriteLong("ObjectServerName", 1);
    w.WriteString("ObjectServerName", "Second");
    w.WriteBoolean("RecursionAllowed", true);
    w.Finish();
    out.emplace_back(std::move(repeated));
    return out;
}

// Writes size bytes to path. It returns false if the file cannot be opened, the write is short or
// closing fails, and it closes the file even after a short write.
bool Save(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    // One subdirectory per fuzz target, created with any missing parents; directories that already
    // exist are left as they are.
    const std::filesystem::path streams = std::filesystem::path(argv[1]) / "stream_reader_fuzz";
    const std::filesystem::path bags = std::filesystem::path(argv[1]) / "property_bag_fuzz";
    std::filesystem::create_directories(streams);
    std::filesystem::create_directories(bags);

    // The test servers are registered before the control names one, and RecursionAllowed stays on
    // for every Stream written here, the cyclic one included.
    testserver::RegisterTestServers();
    replicor::Replicor control;
    control.ObjectServerName(testserver::ServerName);
    control.RecursionAllowed(true);
    // Names unique across both corpora, as every file name in the tree is.
    int n = 0;
    std::string prefix = "stream-seed-";
    // The lambda captures n and prefix by reference, so resetting them before the bags changes the
    // names it gives. The Streams become stream-seed-0 to stream-seed-12 (ten graphs, the cycle
    // and two oddities), and the bags become bag-seed-0 to bag-seed-3.
    const auto name = [&n, &prefix] { return prefix + std::to_string(n++); };
    for (const ObjectRef& graph : Graphs()) {
        const replicor::ByteArray stream = control.StreamFromObject(graph);
        // A file that fails to save ends the program with status 1, leaving the files already
        // written in place.
        if (!Save(streams / name(), stream.data(), stream.size())) return 1;
    }
    // With TrackObjects: a node shared by two properties and a Variant, and a cycle back to
    // the root, so that numbered objects and references are in the corpus.
    {
        auto shared = testserver::MakeChain(2);
        auto composite = std::make_shared<testserver::Composite>();
        composite->child = shared;
        composite->other = shared;
        composite->tag = Variant(ObjectRef(shared));
        // Pointing shared's next at composite closes the cycle back to the root.
        shared->next = composite;
        // TrackObjects is on for this Stream only, so every other seed is written without it.
        control.TrackObjects(true);
        const replicor::ByteArray stream = control.StreamFromObject(composite);
        control.TrackObjects(false);
        // Clearing next after the write breaks the cycle of references between the two objects.
        shared->next = nullptr;
        if (!Save(streams / name(), stream.data(), stream.size())) return 1;
    }
    for (const auto& bytes : Oddities())
        if (!Save(streams / name(), bytes.data(), bytes.size())) return 1;
    n = 0;
    prefix = "bag-seed-";
    for (const replicor::ByteArray& bag : Bags())
        if (!Save(bags / name(), bag.data(), bag.size())) return 1;
    return 0;
}
