// Libraries that are not server libraries of this version: FOREIGN_KIND 1 has no entry point,
// 2 an entry point of another registration interface.

#include <cstddef>  // the entry's layout
#include <cstdint>

#include "replicor/server_library.hpp"

#if FOREIGN_KIND == 1
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 42;
}
#else
namespace {
bool NeverCalled(replicor::ServerRegistry&, char*, std::size_t) noexcept {
    return true;
}
const replicor::ServerLibraryEntry entry{replicor::ServerLibraryAbiVersion + 41, &NeverCalled};
}  // namespace

extern "C" __attribute__((visibility("default"))) const replicor::ServerLibraryEntry*
ReplicorServerLibraryEntry() noexcept {
    return &entry;
}
#endif
