// Fuzzes the property bag loader and the control's ReadProperties on arbitrary bytes. Besides the
// sanitizers' findings, it stops on any broken promise: the loader and PropertyBag disagreeing
// on what loads, a stored value that does not decode, a bag whose Contents do not load again to
// the same bytes, ReadProperties raising anything but a conversion error or leaving the control
// half loaded, settings that do not survive WriteProperties and ReadProperties.

#include <algorithm>  // std::equal
#include <cstddef>    // std::size_t
#include <cstdint>    // std::uint8_t
#include <cstdio>     // the finding's message
#include <cstdlib>    // std::abort
#include <optional>   // the loaded bag
#include <span>       // the input
#include <string>     // settings

#include "bag/bag_reader.hpp"
#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/property_bag.hpp"

namespace {

[[noreturn]] void Finding(const char* what, int number = 0) {
    std::fprintf(stderr, "property_bag_fuzz: %s (%d)\n", what, number);
    std::abort();
}

// The errors of converting a saved value to a setting's type.
bool IsConversionError(int number) {
    return number == 13 || number == 6 || number == 94;
}

struct Settings {
    bool recursionAllowed;
    bool raiseRecursionCheckEvent;
    std::string objectServerName;
    replicor::ProblemsNotificationConstants problemsNotification;
    bool setExternalReferences;
    bool trackObjects;

    static Settings Of(const replicor::Replicor& c) {
        return {c.RecursionAllowed(),     c.RaiseRecursionCheckEvent(), c.ObjectServerName(),
                c.ProblemsNotification(), c.SetExternalReferences(),    c.TrackObjects()};
    }
    bool operator==(const Settings&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const bool loads = replicor::bag::BagReader::CanLoad(bytes);
    const std::optional<replicor::bag::BagReader> reader = replicor::bag::BagReader::TryLoad(bytes);
    if (loads != reader.has_value()) Finding("CanLoad and TryLoad disagree");
    if (reader) {
        for (std::size_t i = 0; i < reader->Count(); ++i) {
            try {
                (void)reader->Decode(reader->ValueAt(i));
            } catch (...) {
                Finding("a loaded value does not decode");
            }
        }
    }

    replicor::PropertyBag bag;
    try {
        bag.Contents(bytes);
        if (!loads) Finding("PropertyBag took bytes the loader refuses");
    } catch (const replicor::Error& e) {
        if (loads) Finding("PropertyBag refused bytes the loader takes", e.Number());
        if (e.Number() != 13) Finding("a refusal other than 13", e.Number());
        return 0;
    }

    // What a bag gives back loads again, to the same bytes.
    const replicor::ByteArray first = bag.Contents();
    replicor::PropertyBag again;
    try {
        again.Contents(first);
    } catch (const replicor::Error& e) {
        Finding("a bag's own Contents do not load", e.Number());
    }
    if (again.Count() != bag.Count()) Finding("entries lost on the way round");
    const replicor::ByteArray second = again.Contents();
    if (!std::equal(first.Span().begin(), first.Span().end(), second.Span().begin(),
                    second.Span().end()))
        Finding("Contents changed on the way round");

    // ReadProperties loads all or nothing; what it loaded is saved and loaded the same.
    replicor::Replicor control;
    const Settings before = Settings::Of(control);
    try {
        control.ReadProperties(bag);
    } catch (const replicor::Error& e) {
        if (!IsConversionError(e.Number())) Finding("ReadProperties raised", e.Number());
        if (!(Settings::Of(control) == before)) Finding("a failed ReadProperties changed settings");
        return 0;
    } catch (...) {
        Finding("ReadProperties raised something other than an Error");
    }
    replicor::PropertyBag saved;
    control.WriteProperties(saved);
    replicor::Replicor reloaded;
    try {
        reloaded.ReadProperties(saved);
    } catch (const replicor::Error& e) {
        Finding("saved settings do not load", e.Number());
    }
    if (!(Settings::Of(reloaded) == Settings::Of(control))) Finding("settings changed when saved");
    return 0;
}
