#pragma once
// The three workloads, as plain C++ structs that every peer library serialises.
//
//   W: a tree of 100,000 objects with eight scalars each and up to four children;
//   D: a chain of 10,000 objects, each with one Long and the next link;
//   A: one object holding a 1,000,000-element Long array and a 16 MiB Byte array.
//   V (Replicor only): W's nodes without their links, as the elements of one object's vector.

#include <cstddef>  // std::size_t
#include <cstdint>  // the scalar fields
#include <memory>   // shared pointers, as the peers' users link graphs
#include <string>   // the 16-character string
#include <vector>   // the arrays

namespace peers {

inline constexpr std::size_t TreeSize = 100000;
inline constexpr std::size_t ChainLength = 10000;
inline constexpr std::size_t LongCount = 1000000;
inline constexpr std::size_t ByteCount = 16u << 20;

struct WNode {
    std::int32_t l = 0;
    double d = 0;
    std::string s;
    bool b = false;
    double date = 0;       // an automation date
    std::int64_t cur = 0;  // currency, scaled by 10,000
    std::int16_t i = 0;
    std::uint8_t by = 0;
    std::shared_ptr<WNode> c[4];
};

struct DNode {
    std::int32_t value = 0;
    std::shared_ptr<DNode> next;
};

struct ABlob {
    std::vector<std::int32_t> longs;
    std::vector<std::uint8_t> bytes;
};

/// The fields of node n of the tree (the same values for every library).
inline void FillNode(WNode& node, std::size_t n) {
    node.l = static_cast<std::int32_t>(n * 7919);
    node.d = static_cast<double>(n) * 0.25 + 0.125;
    node.s = "node-" + std::to_string(1000000000 + n).substr(0, 11);
    node.s.resize(16, '.');
    node.b = (n & 1) != 0;
    node.date = 45000.0 + static_cast<double>(n % 1000) + 0.5;
    node.cur = static_cast<std::int64_t>(n) * 12345;
    node.i = static_cast<std::int16_t>(n % 30000);
    node.by = static_cast<std::uint8_t>(n & 0xFF);
}

/// A complete 4-ary tree in breadth-first order: node n's children are 4n+1 .. 4n+4.
inline std::shared_ptr<WNode> MakeTree(std::size_t count = TreeSize) {
    std::vector<std::shared_ptr<WNode>> nodes(count);
    for (std::size_t n = 0; n < count; ++n) {
        nodes[n] = std::make_shared<WNode>();
        FillNode(*nodes[n], n);
    }
    for (std::size_t n = 0; n < count; ++n)
        for (std::size_t k = 0; k < 4; ++k)
            if (4 * n + 1 + k < count) nodes[n]->c[k] = nodes[4 * n + 1 + k];
    return nodes[0];
}

inline std::shared_ptr<DNode> MakeChain(std::size_t length = ChainLength) {
    std::shared_ptr<DNode> head;
    for (std::size_t n = length; n-- > 0;) {
        auto node = std::make_shared<DNode>();
        node->value = static_cast<std::int32_t>(n);
        node->next = std::move(head);
        head = std::move(node);
    }
    return head;
}

inline std::shared_ptr<ABlob> MakeBlob() {
    auto blob = std::make_shared<ABlob>();
    blob->longs.resize(LongCount);
    for (std::size_t n = 0; n < LongCount; ++n)
        blob->longs[n] = static_cast<std::int32_t>(n * 31);
    blob->bytes.resize(ByteCount);
    for (std::size_t n = 0; n < ByteCount; ++n)
        blob->bytes[n] = static_cast<std::uint8_t>(n * 13);
    return blob;
}

/// The hand-written deep copy: the floor every library is measured against.
std::shared_ptr<WNode> HandCopy(const WNode& node);
std::shared_ptr<DNode> HandCopy(const DNode& node);
std::shared_ptr<ABlob> HandCopy(const ABlob& blob);

/// One library's three operations on one workload: write to an in-memory archive, read it back,
/// and the save-and-load round trip its users use to deep-copy.
template <class T>
struct Codec {
    std::vector<std::uint8_t> (*write)(const std::shared_ptr<T>&);
    std::shared_ptr<T> (*read)(const std::vector<std::uint8_t>&);
};

Codec<WNode> BoostW();
Codec<DNode> BoostD();
Codec<ABlob> BoostA();
Codec<WNode> CerealW();
Codec<DNode> CerealD();
Codec<ABlob> CerealA();
Codec<WNode> MsgpackW();
Codec<DNode> MsgpackD();
Codec<ABlob> MsgpackA();

}  // namespace peers
