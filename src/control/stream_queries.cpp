// The public inspection methods: whether bytes are an object Stream, and the type they hold.
#include <optional>  // the shared load

#include "bag/bag_reader.hpp"
#include "replicor/control.hpp"
#include "stream/envelope.hpp"

namespace replicor {

std::string Replicor::ObjectTypeName(const ByteArray& Stream) noexcept {
    try {
        // One load serves every step.
        std::optional<bag::BagReader> bag = bag::BagReader::TryLoad(Stream.Span());
        if (!bag) return {};
        switch (GetStreamKind(*bag)) {
            case StreamKindObject:
                return ReadObjectTypeName(*bag);
            case StreamKindArray:
                return "Array";
            default:
                return {};
        }
    } catch (...) {
        return {};
    }
}

bool Replicor::IsStream(const ByteArray& ByteArray) noexcept {
    try {
        return IsObjectStream(ByteArray.Span());
    } catch (...) {
        return false;
    }
}

}  // namespace replicor
