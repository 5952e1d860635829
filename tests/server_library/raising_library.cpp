// A server library whose registration registers a server and a class into an existing server,
// then fails: the host must be left with neither.

#include <stdexcept>  // the failure

#include "replicor/server.hpp"
#include "replicor/server_library.hpp"

namespace raising {

class Half : public replicor::Object {};
class Extra : public replicor::Object {};

void RegisterHalfway() {
    replicor::Servers().Add("Halfway").AddClass<Half>("Half");
    replicor::Servers().Add("SharedServer").AddClass<Extra>("Extra");
    throw std::runtime_error("the catalogue database is missing");
}

}  // namespace raising

REPLICOR_SERVER_LIBRARY(raising::RegisterHalfway)
