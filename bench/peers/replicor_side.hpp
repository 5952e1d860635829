#pragma once
// The three workloads as host classes of a Replicor server, and the control's operations on them.

#include <cstddef>  // counts
#include <cstdint>  // byte buffers
#include <memory>   // shared pointers
#include <vector>   // Streams as bytes

#include "replicor/byte_array.hpp"
#include "replicor/variant.hpp"
#include "workloads.hpp"

namespace peers {

/// Registers the server "Bench" (once).
void RegisterBenchServer();

/// The same data as the plain structs, as objects of the server.
replicor::ObjectRef ToObjects(const WNode& root);
replicor::ObjectRef ToObjects(const DNode& head);
replicor::ObjectRef ToObjects(const ABlob& blob);

/// W's nodes, without their links, as the elements of one object's
/// std::vector<std::shared_ptr<...>> property: a collection of `count` objects.
replicor::ObjectRef ToObjectList(std::size_t count);

/// The control's services, on a control set up for the server; `tracked` sets
/// TrackObjects.
replicor::ByteArray ReplicorWrite(const replicor::ObjectRef& root, bool tracked = false);
replicor::ObjectRef ReplicorRead(const replicor::ByteArray& stream, bool tracked = false);
replicor::ObjectRef ReplicorCopy(const replicor::ObjectRef& root, bool tracked = false);
/// Compare of two graphs: how many differences it found.
std::size_t ReplicorCompare(const replicor::ObjectRef& a, const replicor::ObjectRef& b,
                            bool tracked = false);

/// Whether two object graphs of the server hold the same data (checks a benchmark's result).
bool SameData(const replicor::ObjectRef& a, const WNode& b);

}  // namespace peers
