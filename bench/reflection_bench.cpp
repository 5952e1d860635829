// Late-bound property get and let, by name and through a MemberInfo, against direct C++ access.
#include <benchmark/benchmark.h>

#include <cstdint>  // the property's type
#include <memory>   // the object

#include "reflect/reflection.hpp"
#include "replicor/server.hpp"

namespace {

using replicor::InvokeKind;
using replicor::ObjectRef;
using replicor::Variant;
namespace reflect = replicor::reflect;

// Host class with three int32 properties; every benchmark reads or writes only Value.
class Counter : public replicor::Object {
  public:
    std::int32_t value = 0;
    std::int32_t step = 1;
    std::int32_t limit = 0;
};

ObjectRef MakeCounter() {
    // The immediately invoked lambda runs once, on the first MakeCounter call, so every benchmark
    // can call MakeCounter without adding the class twice.
    static const bool registered = [] {
        replicor::Servers().Add("Bench").AddClass<Counter>(
            "Counter", [](replicor::ClassBuilder<Counter>& c) {
                c.Property("Step", &Counter::step)
                    .Property("Limit", &Counter::limit)
                    .Property("Value", &Counter::value);
            });
        return true;
    }();
    (void)registered;
    // The object is created through the registered class by its server-qualified name rather than
    // by make_shared.
    return replicor::CreateObject("Bench.Counter");
}

void DirectGet(benchmark::State& state) {
    const ObjectRef object = MakeCounter();
    // Through the base pointer and a cast, as an engine holding an ObjectRef would do it.
    for (auto _ : state) {
        benchmark::DoNotOptimize(object);
        std::int32_t v = static_cast<Counter&>(*object).value;
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(DirectGet);

void GetByName(benchmark::State& state) {
    const ObjectRef object = MakeCounter();
    for (auto _ : state) {
        Variant v = reflect::GetPropertyValue(object, "Value");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(GetByName);

void GetByMember(benchmark::State& state) {
    const ObjectRef object = MakeCounter();
    // The lookup runs once, outside the timed loop, and is dereferenced unchecked, so the loop
    // measures only the call through the MemberInfo.
    const replicor::MemberInfo& getter =
        *object->GetTypeInfo().Find("Value", InvokeKind::PropertyGet);
    for (auto _ : state) {
        Variant v = reflect::GetPropertyValue(object, getter);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(GetByMember);

void DirectLet(benchmark::State& state) {
    const ObjectRef object = MakeCounter();
    // Each iteration stores a different value, and ClobberMemory below keeps the compiler from
    // dropping the store.
    std::int32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(object);
        static_cast<Counter&>(*object).value = ++i;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(DirectLet);

void LetByName(benchmark::State& state) {
    const ObjectRef object = MakeCounter();
    std::int32_t i = 0;
    // ok is written by each call; passing it to DoNotOptimize keeps the call's result in use.
    bool ok = false;
    for (auto _ : state) {
        reflect::SetPropertyValue(object, "Value", Variant(++i), InvokeKind::PropertyLet, ok);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(LetByName);

void LetByMember(benchmark::State& state) {
    const ObjectRef object = MakeCounter();
    // It is found with PropertyLet, so this MemberInfo is the setter rather than the getter used
    // by GetByMember.
    const replicor::MemberInfo& letter =
        *object->GetTypeInfo().Find("Value", InvokeKind::PropertyLet);
    std::int32_t i = 0;
    bool ok = false;
    for (auto _ : state) {
        reflect::SetPropertyValue(object, letter, Variant(++i), ok);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(LetByMember);

/// A let whose value must be converted (String to Long), the reader's common case for text.
void LetByMemberConverting(benchmark::State& state) {
    const ObjectRef object = MakeCounter();
    const replicor::MemberInfo& letter =
        *object->GetTypeInfo().Find("Value", InvokeKind::PropertyLet);
    bool ok = false;
    for (auto _ : state) {
        // The same text is converted on every iteration, so the conversion cost falls inside each
        // timed let.
        reflect::SetPropertyValue(object, letter, Variant("12345"), ok);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(LetByMemberConverting);

}  // namespace

// BENCHMARK_MAIN supplies main, which runs all seven registered benchmarks.
BENCHMARK_MAIN();
