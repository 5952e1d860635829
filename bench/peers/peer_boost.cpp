// Boost.Serialization: binary archives, object tracking on, shared pointers.
#include <sstream>  // the in-memory archive

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "workloads.hpp"

namespace boost::serialization {

// One function serves both saving and loading: the eight scalar fields first, then the four child
// pointers. Boost's shared_ptr support tracks each pointee, so an object reached twice is written
// once.
template <class Archive>
void serialize(Archive& ar, peers::WNode& n, unsigned) {
    ar& n.l& n.d& n.s& n.b& n.date& n.cur& n.i& n.by;
    // Null children are archived too, so each node always has four child entries.
    for (auto& child : n.c)
        ar& child;
}

template <class Archive>
void serialize(Archive& ar, peers::DNode& n, unsigned) {
    ar& n.value& n.next;
}

template <class Archive>
void serialize(Archive& ar, peers::ABlob& b, unsigned) {
    ar& b.longs& b.bytes;
}

}  // namespace boost::serialization

namespace peers {
namespace {

// The archive sits in its own block, so it is destroyed, and its output complete, before the
// stream's bytes are taken. Because it is written with no_header, Read has to open its archive
// with no_header as well.
template <class T>
std::vector<std::uint8_t> Write(const std::shared_ptr<T>& root) {
    std::ostringstream out(std::ios::binary);
    {
        boost::archive::binary_oarchive archive(out, boost::archive::no_header);
        archive << root;
    }
    // Taking str() from an rvalue stream moves its buffer out instead of copying it.
    const std::string bytes = std::move(out).str();
    return {bytes.begin(), bytes.end()};
}

template <class T>
std::shared_ptr<T> Read(const std::vector<std::uint8_t>& bytes) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    boost::archive::binary_iarchive archive(in, boost::archive::no_header);
    std::shared_ptr<T> root;
    archive >> root;
    return root;
}

}  // namespace

// Each Codec pairs a workload's write and read functions for peers_bench to time.
Codec<WNode> BoostW() {
    return {&Write<WNode>, &Read<WNode>};
}
Codec<DNode> BoostD() {
    return {&Write<DNode>, &Read<DNode>};
}
Codec<ABlob> BoostA() {
    return {&Write<ABlob>, &Read<ABlob>};
}

}  // namespace peers
