// Placeholder definitions so the library links while this subsystem is being built; each is
// replaced by the subsystem's real implementation.
#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/property_bag.hpp"

namespace replicor {

void Replicor::InitProperties() { RaiseError(errnum::ObjectDoesNotSupport); }
void Replicor::ReadProperties(PropertyBag&) { RaiseError(errnum::ObjectDoesNotSupport); }
void Replicor::WriteProperties(PropertyBag&) const { RaiseError(errnum::ObjectDoesNotSupport); }
}  // namespace replicor
