// msgpack-cxx: each object packed as an array of its fields, children nested in place.
#include <msgpack.hpp>

#include "workloads.hpp"

namespace peers {
namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// Writes a WNode as a 12-element array: eight scalars, then four children. Each child is nested in
// place as its own array, or written as nil. The recursion is as deep as the tree.
void Pack(Packer& pk, const WNode& n) {
    pk.pack_array(12);
    pk.pack(n.l);
    pk.pack(n.d);
    pk.pack(n.s);
    pk.pack(n.b);
    pk.pack(n.date);
    pk.pack(n.cur);
    pk.pack(n.i);
    pk.pack(n.by);
    for (const auto& child : n.c) {
        if (child)
            Pack(pk, *child);
        else
            pk.pack_nil();
    }
}

// Writes a DNode as [value, next]. A chain of N links therefore nests N arrays, and packing
// recurses once per link.
void Pack(Packer& pk, const DNode& n) {
    pk.pack_array(2);
    pk.pack(n.value);
    if (n.next)
        Pack(pk, *n.next);
    else
        pk.pack_nil();
}

// Writes an ABlob as [longs, bin], with the bytes as one binary value rather than an array of
// numbers.
void Pack(Packer& pk, const ABlob& b) {
    pk.pack_array(2);
    pk.pack(b.longs);
    // The size goes in a 32-bit header first, then the raw body follows.
    pk.pack_bin(static_cast<std::uint32_t>(b.bytes.size()));
    pk.pack_bin_body(reinterpret_cast<const char*>(b.bytes.data()),
                     static_cast<std::uint32_t>(b.bytes.size()));
}

// A nil child becomes a null pointer. Anything other than an array of exactly 12 elements throws
// type_error.
std::shared_ptr<WNode> UnpackW(const msgpack::object& o) {
    if (o.type == msgpack::type::NIL) return nullptr;
    const auto& a = o.via.array;
    if (o.type != msgpack::type::ARRAY || a.size != 12) throw msgpack::type_error();
    auto n = std::make_shared<WNode>();
    a.ptr[0].convert(n->l);
    a.ptr[1].convert(n->d);
    a.ptr[2].convert(n->s);
    a.ptr[3].convert(n->b);
    a.ptr[4].convert(n->date);
    a.ptr[5].convert(n->cur);
    a.ptr[6].convert(n->i);
    a.ptr[7].convert(n->by);
    // Elements 8 to 11 are the children, in the order Pack wrote them.
    for (int k = 0; k < 4; ++k)
        n->c[k] = UnpackW(a.ptr[8 + k]);
    return n;
}

std::shared_ptr<DNode> UnpackD(const msgpack::object& o) {
    if (o.type == msgpack::type::NIL) return nullptr;
    const auto& a = o.via.array;
    if (o.type != msgpack::type::ARRAY || a.size != 2) throw msgpack::type_error();
    auto n = std::make_shared<DNode>();
    a.ptr[0].convert(n->value);
    n->next = UnpackD(a.ptr[1]);
    return n;
}

// No nil case here, because Write always packs a real root.
std::shared_ptr<ABlob> UnpackA(const msgpack::object& o) {
    const auto& a = o.via.array;
    if (o.type != msgpack::type::ARRAY || a.size != 2) throw msgpack::type_error();
    auto b = std::make_shared<ABlob>();
    a.ptr[0].convert(b->longs);
    // Copies the binary body out of the unpacked object's memory into the blob's vector.
    const auto& bin = a.ptr[1].via.bin;
    b->bytes.assign(reinterpret_cast<const std::uint8_t*>(bin.ptr),
                    reinterpret_cast<const std::uint8_t*>(bin.ptr) + bin.size);
    return b;
}

// Packs into msgpack's growing buffer, then copies the result into a byte vector.
template <class T>
std::vector<std::uint8_t> Write(const std::shared_ptr<T>& root) {
    msgpack::sbuffer buffer;
    Packer pk(buffer);
    Pack(pk, *root);
    const auto* data = reinterpret_cast<const std::uint8_t*>(buffer.data());
    return {data, data + buffer.size()};
}

// Deep chains nest arrays as deep as the chain; lift the unpacker's default limits.
msgpack::object_handle Unpack(const std::vector<std::uint8_t>& bytes) {
    return msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size(), nullptr,
                           nullptr,
                           msgpack::unpack_limit(0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff,
                                                 0xffffffff, 0xffffffff));
}

std::shared_ptr<WNode> ReadW(const std::vector<std::uint8_t>& bytes) {
    // The object_handle is a temporary that lives until the end of this full expression, so
    // UnpackW copies everything out while the unpacked memory still exists.
    return UnpackW(Unpack(bytes).get());
}
std::shared_ptr<DNode> ReadD(const std::vector<std::uint8_t>& bytes) {
    return UnpackD(Unpack(bytes).get());
}
std::shared_ptr<ABlob> ReadA(const std::vector<std::uint8_t>& bytes) {
    return UnpackA(Unpack(bytes).get());
}

}  // namespace

Codec<WNode> MsgpackW() {
    return {&Write<WNode>, &ReadW};
}
Codec<DNode> MsgpackD() {
    return {&Write<DNode>, &ReadD};
}
Codec<ABlob> MsgpackA() {
    return {&Write<ABlob>, &ReadA};
}

}  // namespace peers
