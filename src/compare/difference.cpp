/*
 * Turns a comparison's differences into text: a fixed name for each kind, and one line giving the
 * path and both values.
 */
#include "replicor/difference.hpp"

namespace replicor {

const char* DifferenceKindName(DifferenceKind kind) noexcept {
    switch (kind) {
        case DifferenceKind::Value:
            return "value";
        case DifferenceKind::Type:
            return "type";
        case DifferenceKind::Class:
            return "class";
        case DifferenceKind::MissingObject:
            return "missing object";
        case DifferenceKind::ArrayBounds:
            return "array bounds";
        case DifferenceKind::Sharing:
            return "sharing";
    }
    // Reached only by a value outside the listed kinds, which gets an empty name.
    return "";
}

std::string DifferenceText(const Difference& difference) {
    return difference.path + ": " + difference.a + " -> " + difference.b;
}

}  // namespace replicor
