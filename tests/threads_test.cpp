// What may cross threads (docs/guide.md, "Threads"): several controls on several threads, each
// with graphs of its own, while two of them also walk the same read-only source objects, other
// threads register servers and classes, and Streams made on one thread are read on others. Run
// under ThreadSanitizer (the tsan preset) this is the check that no data race hides there; in
// every build it checks that the results are those of a single thread.

#include <gtest/gtest.h>

#include <atomic>   // failure counts, the start signal
#include <cstdint>  // values
#include <memory>   // objects
#include <string>   // names
#include <thread>   // the threads
#include <utility>  // one class type per server
#include <vector>   // threads, Streams

#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/property_bag.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/server.hpp"
#include "support/test_server.hpp"

namespace {

using replicor::ByteArray;
using replicor::ObjectRef;
using replicor::SafeArray;
using replicor::Variant;

constexpr int Workers = 4;
constexpr int Registrars = 2;
constexpr int Rounds = 30;
constexpr int ServersPerRegistrar = 20;

// One C++ type per registered class: a type belongs to one class only.
template <int N>
class Probe : public replicor::Object {
  public:
    std::int32_t value = N;
};

std::shared_ptr<testserver::Composite> MakeGraph(std::int32_t id) {
    auto root = std::make_shared<testserver::Composite>();
    root->id = id;
    root->name = "graph " + std::to_string(id);
    root->values = SafeArray::FromVector(std::vector<std::int32_t>{id, id + 1, id + 2}, -1);
    root->child = testserver::MakeChain(40);
    root->tag = Variant(SafeArray::FromVector(std::vector<std::string>{"a", std::to_string(id)}));
    return root;
}

// The fields a round trip must keep, in a few words.
std::string Shape(const ObjectRef& object) {
    auto c = std::dynamic_pointer_cast<testserver::Composite>(object);
    if (!c) return "not a Composite";
    int chain = 0;
    for (ObjectRef at = c->child; at; ++chain) {
        auto node = std::dynamic_pointer_cast<testserver::Node>(at);
        if (!node) return "broken chain";
        at = node->next;
    }
    std::string s = std::to_string(c->id) + " " + c->name + " chain " + std::to_string(chain);
    if (c->values.IsAllocated())
        for (std::int32_t v : c->values.Elements<std::int32_t>())
            s += " " + std::to_string(v);
    if (c->tag.IsArray()) s += " tag of " + std::to_string(c->tag.Array().size());
    return s;
}

void Configure(replicor::Replicor& control) {
    control.ObjectServerName(testserver::ServerName);
    control.RecursionAllowed(true);
    control.RaiseRecursionCheckEvent(true);
    control.ProblemsNotification(replicor::OnSubobjectProblem);
}

// Registers the server "ThreadServerN" with its class Probe and uses it at once, on this thread.
template <int N>
void RegisterServer(std::atomic<int>& failures) {
    const std::string name = "ThreadServer" + std::to_string(N);
    auto& server = replicor::Servers().Add(name);
    server.AddClass<Probe<N>>("Probe", [](replicor::ClassBuilder<Probe<N>>& c) {
        c.Property("Value", &Probe<N>::value);
    });
    replicor::Replicor control;
    control.ObjectServerName(name);
    const ObjectRef copy = control.Copy(replicor::CreateObject(name + ".Probe"));
    auto probe = std::dynamic_pointer_cast<Probe<N>>(copy);
    if (!probe || probe->value != N) ++failures;
}

template <int First, int... I>
void RegisterServers(std::atomic<int>& failures, std::integer_sequence<int, I...>) {
    (RegisterServer<First + I>(failures), ...);
}

TEST(Threads, ControlsOnSeveralThreadsWhileOtherThreadsRegisterServers) {
    testserver::RegisterTestServers();
    // Read-only sources that two workers walk at once, and a Stream made on this thread that
    // every worker reads.
    const std::shared_ptr<testserver::Composite> shared = MakeGraph(7);
    replicor::Replicor writer;
    Configure(writer);
    const ByteArray sharedStream = writer.StreamFromObject(shared);
    const std::string sharedShape = Shape(shared);

    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<ByteArray> handedOver(Workers);
    std::vector<std::thread> threads;
    for (int w = 0; w < Workers; ++w) {
        threads.emplace_back([&, w] {
            while (!go.load())
                std::this_thread::yield();
            replicor::Replicor control;
            Configure(control);
            int raised = 0;
            control.OnRecursionCheck([&raised](ObjectRef&, ObjectRef&, ObjectRef&, std::string,
                                               bool&, std::int16_t) { ++raised; });
            try {
                for (int r = 0; r < Rounds; ++r) {
                    const auto own = MakeGraph(w * 1000 + r);
                    const std::string expected = Shape(own);
                    if (Shape(control.ObjectFromStream(control.StreamFromObject(own))) != expected)
                        ++failures;
                    if (Shape(control.Copy(own)) != expected) ++failures;
                    if (Shape(control.ObjectFromStream(sharedStream)) != sharedShape) ++failures;
                    // Workers 0 and 1 walk the same source objects at the same time.
                    if (w < 2) {
                        if (control.StreamFromObject(shared) != sharedStream) ++failures;
                        if (Shape(control.Copy(shared)) != sharedShape) ++failures;
                    }
                    // Settings saved in a bag on this thread.
                    replicor::PropertyBag bag;
                    control.WriteProperties(bag);
                    replicor::Replicor loaded;
                    loaded.ReadProperties(bag);
                    if (loaded.ObjectServerName() != testserver::ServerName) ++failures;
                }
                // A Stream handed to another thread when this one is done with it.
                handedOver[static_cast<std::size_t>(w)] =
                    control.StreamFromObject(MakeGraph(w * 1000 + 999));
            } catch (const replicor::Error& e) {
                ADD_FAILURE() << "worker " << w << ": " << e.what();
                ++failures;
            }
            if (raised == 0) ++failures;
        });
    }
    threads.emplace_back([&] {
        while (!go.load())
            std::this_thread::yield();
        RegisterServers<100>(failures, std::make_integer_sequence<int, ServersPerRegistrar>());
    });
    threads.emplace_back([&] {
        while (!go.load())
            std::this_thread::yield();
        RegisterServers<200>(failures, std::make_integer_sequence<int, ServersPerRegistrar>());
    });
    static_assert(Registrars == 2);
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);

    // Each handed-over Stream is read on a thread other than the one that wrote it.
    std::vector<std::string> shapes(Workers);
    std::vector<std::thread> readers;
    for (int w = 0; w < Workers; ++w) {
        readers.emplace_back([&, w] {
            replicor::Replicor control;
            Configure(control);
            const ByteArray& stream = handedOver[static_cast<std::size_t>((w + 1) % Workers)];
            shapes[static_cast<std::size_t>(w)] = Shape(control.ObjectFromStream(stream));
        });
    }
    for (std::thread& t : readers)
        t.join();
    for (int w = 0; w < Workers; ++w)
        EXPECT_EQ(shapes[static_cast<std::size_t>(w)],
                  Shape(MakeGraph(((w + 1) % Workers) * 1000 + 999)));
}

}  // namespace
