// cereal: binary archives, shared pointers.
#include <sstream>  // the in-memory archive

#include <cereal/archives/binary.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include "workloads.hpp"

namespace peers {

// One function handles both directions: the scalars, then the four child pointers in slot order.
template <class Archive>
void serialize(Archive& ar, WNode& n) {
    ar(n.l, n.d, n.s, n.b, n.date, n.cur, n.i, n.by, n.c[0], n.c[1], n.c[2], n.c[3]);
}

template <class Archive>
void serialize(Archive& ar, DNode& n) {
    ar(n.value, n.next);
}

template <class Archive>
void serialize(Archive& ar, ABlob& b) {
    ar(b.longs, b.bytes);
}

namespace {

template <class T>
std::vector<std::uint8_t> Write(const std::shared_ptr<T>& root) {
    std::ostringstream out(std::ios::binary);
    {
        cereal::BinaryOutputArchive archive(out);
        // The archive ends with its block, before the stream's bytes are copied out.
        archive(root);
    }
    const std::string bytes = std::move(out).str();
    return {bytes.begin(), bytes.end()};
}

template <class T>
std::shared_ptr<T> Read(const std::vector<std::uint8_t>& bytes) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    cereal::BinaryInputArchive archive(in);
    std::shared_ptr<T> root;
    // The root starts empty and is filled through cereal's shared_ptr support from
    // cereal/types/memory.hpp.
    archive(root);
    return root;
}

}  // namespace

// Hands the generic Write and Read, instantiated for each workload type, to peers_bench.
Codec<WNode> CerealW() {
    return {&Write<WNode>, &Read<WNode>};
}
Codec<DNode> CerealD() {
    return {&Write<DNode>, &Read<DNode>};
}
Codec<ABlob> CerealA() {
    return {&Write<ABlob>, &Read<ABlob>};
}

}  // namespace peers
