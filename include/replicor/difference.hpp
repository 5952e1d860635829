#pragma once
// Difference: one place where two object graphs differ, as Replicor::Compare reports it.

#include <cstdint>  // the kind's values
#include <string>   // path and value texts

#include "replicor/export.hpp"

namespace replicor {

/// What differs at a place of the two graphs.
enum class DifferenceKind : std::int32_t {
    /// Two values of the same VarType that differ (or two external objects that are not the
    /// same object: those are compared by identity).
    Value = 1,
    /// Two values of different VarTypes: a Long 1 and a Double 1, an array and a scalar, an
    /// object and a value in a Variant property, arrays of different element types.
    Type = 2,
    /// Two objects of different classes; neither is looked into.
    Class = 3,
    /// An object on one side, Nothing on the other.
    MissingObject = 4,
    /// Two arrays of the same element type whose bounds differ; their elements are not compared.
    ArrayBounds = 5,
    /// With TrackObjects: one side holds here an object it met before on another path, the other
    /// side an object that is not the one it paired with it then (one graph shares what the other
    /// holds as distinct objects, or closes a cycle where the other goes on).
    Sharing = 6,
};

/// One difference between two graphs.
struct Difference {
    /// From the root: the first root's class name, one property name per level, an array
    /// element's indices in parentheses ("Library.Shelves(2).FirstBook.Title",
    /// "Drawing.Grid(0,1)", "Drawing.Items(1)(2)"): the problem report's syntax, and the one
    /// `replicor diff` prints.
    std::string path;
    DifferenceKind kind = DifferenceKind::Value;
    /// Each side's value as text: a plain value in the JSON form that `replicor dump` and `diff`
    /// print (`7`, `1.0`, `"text"`, `{"$Integer":7}`, `{"$Date":"2023-03-15T12:00:00"}`); an
    /// object as "object Layer" ("object Layer (shared)" for the side that met it before),
    /// "Nothing"; an array as "array of Long (0 To 2)" or "array of Long, unallocated".
    std::string a;
    std::string b;
};

/// "value", "type", "class", "missing object", "array bounds" or "sharing".
REPLICOR_API const char* DifferenceKindName(DifferenceKind kind) noexcept;

/// The difference as one line of `replicor diff`: "Drawing.Name: \"Plan\" -> \"Site\"".
REPLICOR_API std::string DifferenceText(const Difference& difference);

}  // namespace replicor
