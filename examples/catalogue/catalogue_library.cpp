// The catalogue as a server library: the same classes, loaded by a host that does not link them.
#include "catalogue.hpp"
#include "replicor/server_library.hpp"

REPLICOR_SERVER_LIBRARY(catalogue::RegisterCatalogue)
