// The control's design-time settings saved with the host's form and loaded again. Values go
// through the container's bag as Variants and come back through ChangeType, so a stored value
// of another type loads when it converts and reaches the container as an Error when it does not.
#include <cstdint>      // the stored Integer
#include <string>       // the server name
#include <string_view>  // keys
#include <utility>      // std::move

#include "replicor/change_type.hpp"
#include "replicor/control.hpp"
#include "replicor/property_bag.hpp"

namespace replicor {
namespace {

// The saved keys are the properties' public names; each handler uses them in this order.
constexpr std::string_view RecursionAllowedKey = "RecursionAllowed";
constexpr std::string_view RaiseRecursionCheckEventKey = "RaiseRecursionCheckEvent";
constexpr std::string_view ObjectServerNameKey = "ObjectServerName";
constexpr std::string_view ProblemsNotificationKey = "ProblemsNotification";
constexpr std::string_view SetExternalReferencesKey = "SetExternalReferences";
constexpr std::string_view TrackObjectsKey = "TrackObjects";

constexpr bool DefaultRecursionAllowed = true;
constexpr bool DefaultRaiseRecursionCheckEvent = true;
// The field is a 16-bit Integer, but its default is handed to the bag as a Long.
constexpr std::int32_t DefaultProblemsNotification = OnSubobjectProblem;
constexpr bool DefaultSetExternalReferences = false;
constexpr bool DefaultTrackObjects = false;

}  // namespace

void Replicor::InitProperties() {
    m_RecursionAllowed = DefaultRecursionAllowed;
    m_RaiseRecursionCheckEvent = DefaultRaiseRecursionCheckEvent;
    m_ObjectServerName.clear();
    m_ProblemsNotification = static_cast<std::int16_t>(DefaultProblemsNotification);
    m_SetExternalReferences = DefaultSetExternalReferences;
    m_TrackObjects = DefaultTrackObjects;
}

void Replicor::ReadProperties(PropertyBag& bag) {
    // Everything is read and converted before any field changes, so a value that fails leaves
    // the control as it was rather than half loaded. The saved values are taken as they are:
    // the server name untrimmed, ProblemsNotification without the property's 0-or-1 check.
    const bool recursionAllowed =
        To<bool>(bag.ReadProperty(RecursionAllowedKey, Variant(DefaultRecursionAllowed)));
    const bool raiseRecursionCheckEvent = To<bool>(
        bag.ReadProperty(RaiseRecursionCheckEventKey, Variant(DefaultRaiseRecursionCheckEvent)));
    std::string objectServerName =
        To<std::string>(bag.ReadProperty(ObjectServerNameKey, Variant(std::string())));
    const std::int16_t problemsNotification = To<std::int16_t>(
        bag.ReadProperty(ProblemsNotificationKey, Variant(DefaultProblemsNotification)));
    const bool setExternalReferences =
        To<bool>(bag.ReadProperty(SetExternalReferencesKey, Variant(DefaultSetExternalReferences)));
    const bool trackObjects =
        To<bool>(bag.ReadProperty(TrackObjectsKey, Variant(DefaultTrackObjects)));

    m_RecursionAllowed = recursionAllowed;
    m_RaiseRecursionCheckEvent = raiseRecursionCheckEvent;
    m_ObjectServerName = std::move(objectServerName);
    m_ProblemsNotification = problemsNotification;
    m_SetExternalReferences = setExternalReferences;
    m_TrackObjects = trackObjects;
}

void Replicor::WriteProperties(PropertyBag& bag) const {
    bag.WriteProperty(RecursionAllowedKey, Variant(m_RecursionAllowed),
                      Variant(DefaultRecursionAllowed));
    bag.WriteProperty(RaiseRecursionCheckEventKey, Variant(m_RaiseRecursionCheckEvent),
                      Variant(DefaultRaiseRecursionCheckEvent));
    bag.WriteProperty(ObjectServerNameKey, Variant(m_ObjectServerName), Variant(std::string()));
    bag.WriteProperty(ProblemsNotificationKey, Variant(m_ProblemsNotification),
                      Variant(DefaultProblemsNotification));
    bag.WriteProperty(SetExternalReferencesKey, Variant(m_SetExternalReferences),
                      Variant(DefaultSetExternalReferences));
    // The bag leaves a value equal to its default out (and drops a True saved earlier under
    // the key), so TrackObjects is stored only when True and a form that never switches it on
    // saves the bytes a build without the setting saved.
    bag.WriteProperty(TrackObjectsKey, Variant(m_TrackObjects), Variant(DefaultTrackObjects));
}

}  // namespace replicor
