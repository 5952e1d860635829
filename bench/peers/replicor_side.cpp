/*
 * Mirrors the workloads' plain structs as host classes of the "Bench" server and runs the
 * control's stream, copy and compare services on them. RegisterBenchServer adds the server and its
 * four classes once. The ToObjects overloads and ToObjectList then translate WNode trees, DNode
 * chains, ABlob arrays and unlinked WNode values into objects of those classes. Each Replicor*
 * wrapper routes to one of two shared controls, chosen by the tracking flag. SameData walks a
 * rebuilt graph beside its source tree.
 */
#include "replicor_side.hpp"

#include <mutex>  // one registration

#include "replicor/class_builder.hpp"
#include "replicor/control.hpp"
#include "replicor/server.hpp"

namespace peers {
namespace {

using replicor::ObjectRef;

// Host class for one WNode: Fill copies the eight scalars, and c1..c4 hold the children taken from
// c[0]..c[3].
class WObj : public replicor::Object {
  public:
    std::int32_t l = 0;
    double d = 0;
    std::string s;
    bool b = false;
    replicor::Date date;
    replicor::Currency cur;
    std::int16_t i = 0;
    std::uint8_t by = 0;
    ObjectRef c1, c2, c3, c4;
};

class DObj : public replicor::Object {
  public:
    std::int32_t value = 0;
    ObjectRef next;
};

class AObj : public replicor::Object {
  public:
    std::vector<std::int32_t> longs;
    std::vector<std::uint8_t> bytes;
};

class VObj : public replicor::Object {
  public:
    std::vector<std::shared_ptr<WObj>> items;
};

replicor::Replicor* MakeControl(bool tracked) {
    auto* c = new replicor::Replicor();
    c->InitProperties();
    c->ObjectServerName("Bench");
    c->RaiseRecursionCheckEvent(false);
    c->TrackObjects(tracked);
    return c;
}

// Both statics are initialised on the first call, whatever tracked is, and every later caller with
// the same flag shares that control.
replicor::Replicor& Control(bool tracked) {
    static replicor::Replicor* plain = MakeControl(false);
    static replicor::Replicor* tracking = MakeControl(true);
    return tracked ? *tracking : *plain;
}

void Fill(WObj& o, const WNode& n) {
    o.l = n.l;
    o.d = n.d;
    o.s = n.s;
    o.b = n.b;
    o.date = replicor::Date{n.date};
    o.cur = replicor::Currency::FromScaled(n.cur);
    o.i = n.i;
    o.by = n.by;
}

ObjectRef Build(const WNode& n) {
    auto o = std::make_shared<WObj>();
    Fill(*o, n);
    // Slot k takes WNode::c[k], and an empty child leaves it empty; the recursion is as deep as
    // the input tree.
    ObjectRef* slots[4] = {&o->c1, &o->c2, &o->c3, &o->c4};
    for (int k = 0; k < 4; ++k)
        if (n.c[k]) *slots[k] = Build(*n.c[k]);
    return o;
}

}  // namespace

void RegisterBenchServer() {
    static std::once_flag once;
    // call_once makes repeated or concurrent calls add the server and its classes only once.
    std::call_once(once, [] {
        auto& server = replicor::Servers().Add("Bench");
        server.AddClass<WObj>("WObj", [](replicor::ClassBuilder<WObj>& c) {
            c.Property("L", &WObj::l)
                .Property("D", &WObj::d)
                .Property("S", &WObj::s)
                .Property("B", &WObj::b)
                .Property("When", &WObj::date)
                .Property("Amount", &WObj::cur)
                .Property("I", &WObj::i)
                .Property("By", &WObj::by)
                .Property("C1", &WObj::c1)
                .Property("C2", &WObj::c2)
                .Property("C3", &WObj::c3)
                .Property("C4", &WObj::c4);
        });
        server.AddClass<DObj>("DObj", [](replicor::ClassBuilder<DObj>& c) {
            c.Property("Value", &DObj::value).Property("Next", &DObj::next);
        });
        server.AddClass<AObj>("AObj", [](replicor::ClassBuilder<AObj>& c) {
            c.Property("Longs", &AObj::longs).Property("Bytes", &AObj::bytes);
        });
        server.AddClass<VObj>(
            "VObj", [](replicor::ClassBuilder<VObj>& c) { c.Property("Items", &VObj::items); });
    });
}

ObjectRef ToObjects(const WNode& root) {
    return Build(root);
}

ObjectRef ToObjects(const DNode& head) {
    // Built from the tail so that no recursion follows the chain.
    std::vector<const DNode*> nodes;
    for (const DNode* n = &head; n != nullptr; n = n->next.get())
        nodes.push_back(n);
    ObjectRef next;
    // For a chain 0->1->2 the reverse pass builds 2 with an empty next, then 1 pointing to 2, then
    // 0 pointing to 1, which leaves next at the head.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        auto o = std::make_shared<DObj>();
        o->value = (*it)->value;
        o->next = std::move(next);
        next = std::move(o);
    }
    return next;
}

ObjectRef ToObjects(const ABlob& blob) {
    auto o = std::make_shared<AObj>();
    o->longs = blob.longs;
    o->bytes = blob.bytes;
    return o;
}

ObjectRef ToObjectList(std::size_t count) {
    auto list = std::make_shared<VObj>();
    list->items.reserve(count);
    // FillNode overwrites every scalar of this one reused node and never sets its children, so
    // each WObj has no links.
    WNode node;
    for (std::size_t n = 0; n < count; ++n) {
        FillNode(node, n);
        auto o = std::make_shared<WObj>();
        Fill(*o, node);
        list->items.push_back(std::move(o));
    }
    return list;
}

replicor::ByteArray ReplicorWrite(const ObjectRef& root, bool tracked) {
    return Control(tracked).StreamFromObject(root);
}
ObjectRef ReplicorRead(const replicor::ByteArray& stream, bool tracked) {
    return Control(tracked).ObjectFromStream(stream);
}
ObjectRef ReplicorCopy(const ObjectRef& root, bool tracked) {
    return Control(tracked).Copy(root);
}
std::size_t ReplicorCompare(const ObjectRef& a, const ObjectRef& b, bool tracked) {
    return Control(tracked).Compare(a, b).size();
}

bool SameData(const ObjectRef& a, const WNode& b) {
    // An empty ref or an object of another class fails the cast and counts as different.
    const auto* o = dynamic_cast<const WObj*>(a.get());
    if (o == nullptr) return false;
    if (o->l != b.l || o->d != b.d || o->s != b.s || o->b != b.b || o->date.serial != b.date ||
        o->cur.scaled != b.cur || o->i != b.i || o->by != b.by)
        return false;
    const ObjectRef* slots[4] = {&o->c1, &o->c2, &o->c3, &o->c4};
    for (int k = 0; k < 4; ++k) {
        // A child must be present on both sides or absent on both before its contents are compared
        // recursively.
        if (static_cast<bool>(*slots[k]) != static_cast<bool>(b.c[k])) return false;
        if (b.c[k] && !SameData(*slots[k], *b.c[k])) return false;
    }
    return true;
}

}  // namespace peers
