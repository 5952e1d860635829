// Placeholder definitions so the library links while this subsystem is being built; each is
// replaced by the subsystem's real implementation.
#include "replicor/control.hpp"
#include "replicor/error.hpp"


namespace replicor {

std::string Replicor::ObjectTypeName(const ByteArray&) noexcept { return {}; }
bool Replicor::IsStream(const ByteArray&) noexcept { return false; }
}  // namespace replicor
