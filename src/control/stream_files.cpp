// Placeholder definitions so the library links while this subsystem is being built; each is
// replaced by the subsystem's real implementation.
#include "replicor/control.hpp"
#include "replicor/error.hpp"


namespace replicor {

void Replicor::StreamToFile(const ByteArray&, const std::string&) { RaiseError(errnum::ObjectDoesNotSupport); }
ByteArray Replicor::StreamFromFile(const std::string&) { RaiseError(errnum::ObjectDoesNotSupport); }
}  // namespace replicor
