#pragma once
// ControlSite: what the control asks of the container that holds it.

#include <string_view>  // property names

#include "replicor/export.hpp"

namespace replicor {

/// Whether the host is being designed or is running.
enum class UserMode { Design, Run };

/// Implemented by the container (a host's form, a designer, a test container). Every member has
/// a harmless default so a host implements only what it needs.
class REPLICOR_API ControlSite {
  public:
    virtual ~ControlSite() = default;

    /// A property let changed `propertyName`; the container saves the form's properties.
    virtual void PropertyChanged(std::string_view propertyName) { (void)propertyName; }

    /// The ambient user mode; a host that says nothing is running.
    virtual UserMode AmbientUserMode() const { return UserMode::Run; }

    /// The control changed its own extent (in twips); the container relays it out.
    virtual void ExtentChanged(float widthTwips, float heightTwips) {
        (void)widthTwips;
        (void)heightTwips;
    }
};

}  // namespace replicor
