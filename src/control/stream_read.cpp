// Placeholder definitions so the library links while this subsystem is being built; each is
// replaced by the subsystem's real implementation.
#include "replicor/control.hpp"
#include "replicor/error.hpp"


namespace replicor {

ObjectRef Replicor::ObjectFromStream(const ByteArray&) { RaiseError(errnum::ObjectDoesNotSupport); }
}  // namespace replicor
