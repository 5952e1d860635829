#pragma once
// Streams holding collections of objects, object numbers and references, written by hand with the
// bag writer in the layout of docs/stream-format.md section 4 ("Collections of objects", "Shared
// objects and cycles"), for the tool's tests.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bag/bag_writer.hpp"

namespace graphstreams {

using Writer = replicor::bag::BagWriter;
/// Writes the entries of one Stream.
using Fill = std::function<void(Writer&)>;

/// Writes `fill`'s Stream as the nested entry `key` of `w`.
inline void Nested(Writer& w, std::string_view key, const Fill& fill) {
    Writer nested = w.BeginNested(key);
    fill(nested);
    nested.Finish();
}

/// An object Stream: its class, its number ("@ID#") unless 0, then `properties`.
inline Fill Object(
    std::string className, std::int32_t number, Fill properties = [](Writer&) {}) {
    return [=](Writer& w) {
        w.WriteLong("@SF#", 17);
        w.WriteString("@OT#", className);
        if (number != 0) w.WriteLong("@ID#", number);
        properties(w);
    };
}

inline Fill Nothing() {
    return [](Writer& w) { w.WriteLong("@SF#", 529); };
}

/// A reference Stream to the object numbered `number`.
inline Fill Reference(std::int32_t number) {
    return [=](Writer& w) {
        w.WriteLong("@SF#", 49);
        w.WriteLong("@RF#", number);
    };
}

/// An array Stream of `elementType` with `bounds`; `elements` writes the element bag.
inline Fill Array(int elementType, std::vector<std::pair<std::int32_t, std::int32_t>> bounds,
                  Fill elements) {
    return [=](Writer& w) {
        const int dims = static_cast<int>(bounds.size());
        w.WriteLong("@SF#", 1 | 32 | (dims << 16) | (elementType << 24));
        for (int d = 0; d < dims; ++d) {
            // Appended rather than "D" + text: GCC 12 at -O3 warns falsely about the latter.
            const std::string number = std::to_string(d + 1);
            w.WriteLong(std::string("D").append(number), bounds[d].first);
            w.WriteLong(std::string("G").append(number), bounds[d].second);
        }
        Nested(w, "@AE#", elements);
    };
}

inline constexpr int ObjectElements = 9;
inline constexpr int VariantElements = 12;

/// The bytes of the Stream `root` writes.
inline std::vector<std::uint8_t> Bytes(const Fill& root) {
    std::vector<std::uint8_t> out;
    Writer w(out);
    root(w);
    w.Finish();
    return out;
}

/// A Drawing whose Layers are three Layer objects, the second Nothing.
inline std::vector<std::uint8_t> DrawingWithLayers() {
    auto layer = [](const char* name) {
        return Object("Layer", 0, [=](Writer& w) { w.WriteString("Name", name); });
    };
    return Bytes(Object("Drawing", 0, [=](Writer& w) {
        w.WriteString("Name", "plan");
        Nested(w, "Layers", Array(ObjectElements, {{0, 2}}, [=](Writer& e) {
                   Nested(e, "0", layer("walls"));
                   Nested(e, "1", Nothing());
                   Nested(e, "2", layer("doors"));
               }));
    }));
}

/// Object arrays whose element objects were partly or wholly left out, in one and two
/// dimensions.
inline std::vector<std::uint8_t> LayersLeftOut() {
    return Bytes(Object("Drawing", 0, [](Writer& w) {
        Nested(w, "Layers", Array(ObjectElements, {{1, 5}}, [](Writer& e) {
                   Nested(e, "2", Object("Layer", 0));
                   Nested(e, "5", Object("Layer", 0));
               }));
        Nested(w, "Grid", Array(ObjectElements, {{0, 1}, {-1, 0}}, [](Writer& e) {
                   Nested(e, "0.0", Object("Layer", 0));
               }));
        Nested(w, "None", Array(ObjectElements, {{0, 2}}, [](Writer&) {}));
    }));
}

/// A VariantHolder whose Value is a Variant array holding an object, a Long, Nothing and a
/// Variant array that holds an object in turn.
inline std::vector<std::uint8_t> VariantArrayHoldingObjects() {
    return Bytes(Object("VariantHolder", 0, [](Writer& w) {
        Nested(w, "Value", Array(VariantElements, {{0, 3}}, [](Writer& e) {
                   Nested(e, "0",
                          Object("Layer", 0, [](Writer& p) { p.WriteString("Name", "inside"); }));
                   e.WriteLong("1", 5);
                   Nested(e, "2", Nothing());
                   Nested(e, "3", Array(VariantElements, {{1, 1}}, [](Writer& inner) {
                              Nested(inner, "1", Object("Layer", 0));
                          }));
               }));
        w.WriteProperty("Second", replicor::Variant(replicor::NullValue{}));
    }));
}

/// A graph written with TrackObjects: a Style shared by two Shapes (a diamond) whose Owner leads
/// back to the root, a ring of three Nodes, and arrays whose elements refer to objects written
/// before them.
inline std::vector<std::uint8_t> TrackedGraph() {
    return Bytes(Object("Drawing", 1, [](Writer& w) {
        Nested(w, "Left", Object("Shape", 2, [](Writer& s) {
                   Nested(s, "Style", Object("Style", 3, [](Writer& st) {
                              st.WriteString("Colour", "red");
                              Nested(st, "Owner", Reference(1));
                          }));
               }));
        Nested(w, "Right", Object("Shape", 4, [](Writer& s) { Nested(s, "Style", Reference(3)); }));
        Nested(w, "Ring", Object("Node", 5, [](Writer& a) {
                   Nested(a, "Next", Object("Node", 6, [](Writer& b) {
                              Nested(b, "Next", Object("Node", 7, [](Writer& c) {
                                         Nested(c, "Next", Reference(5));
                                     }));
                          }));
               }));
        Nested(w, "Shapes", Array(ObjectElements, {{0, 3}}, [](Writer& e) {
                   Nested(e, "0", Reference(2));
                   Nested(e, "1", Reference(4));
                   Nested(e, "2", Nothing());
                   Nested(e, "3",
                          Object("Shape", 8, [](Writer& s) { Nested(s, "Style", Reference(3)); }));
               }));
        Nested(w, "Mixed", Array(VariantElements, {{0, 1}}, [](Writer& e) {
                   Nested(e, "0", Reference(6));
                   e.WriteString("1", "text");
               }));
    }));
}

}  // namespace graphstreams
