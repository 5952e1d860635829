// Costs of the value layer: Variant copies, SafeArray element access, common conversions.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "replicor/change_type.hpp"
#include "replicor/safe_array.hpp"

namespace {

using replicor::Variant;
namespace vt = replicor::vt;

// Copies a Variant holding a double, the baseline for the copies of larger payloads below.
void BM_VariantCopyScalar(benchmark::State& state) {
    const Variant source(3.25);
    for (auto _ : state) {
        Variant copy = source;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_VariantCopyScalar);

void BM_VariantCopyString(benchmark::State& state) {
    const Variant source(std::string(static_cast<std::size_t>(state.range(0)), 'x'));
    for (auto _ : state) {
        Variant copy = source;
        benchmark::DoNotOptimize(copy);
    }
    // Bytes processed count the string's length once per copy, so the rates of the three sizes can
    // be compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_VariantCopyString)->Arg(8)->Arg(64)->Arg(4096);

void BM_VariantCopyLongArray(benchmark::State& state) {
    const Variant source(replicor::SafeArray::FromVector(
        std::vector<std::int32_t>(static_cast<std::size_t>(state.range(0)), 7)));
    for (auto _ : state) {
        Variant copy = source;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_VariantCopyLongArray)->Arg(16)->Arg(1024);

void BM_VariantCopyVariantArrayOfStrings(benchmark::State& state) {
    // Each bound pair is a lower bound and an element count, so this is one dimension indexed from
    // 0 to count-1.
    replicor::SafeArray array(vt::Variant, {{0, static_cast<std::uint32_t>(state.range(0))}});
    for (std::int32_t i = 0; i < state.range(0); ++i)
        array.Set({i}, "element text beyond the small-string buffer " + std::to_string(i));
    const Variant source(std::move(array));
    for (auto _ : state) {
        Variant copy = source;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_VariantCopyVariantArrayOfStrings)->Arg(16)->Arg(1024);

// Every element of a 3-dimensional 10x10x10 Double array, addressed by its index list.
void BM_SafeArrayGetByIndex(benchmark::State& state) {
    // The pairs are lower bound and element count: the second dimension runs from -5 to 4,
    // matching the loops below, for 10*10*10 = 1000 elements.
    replicor::SafeArray array(vt::Double, {{1, 10}, {-5, 10}, {0, 10}});
    for (auto _ : state) {
        double sum = 0;
        for (std::int32_t i = 1; i <= 10; ++i)
            for (std::int32_t j = -5; j <= 4; ++j)
                for (std::int32_t k = 0; k <= 9; ++k)
                    sum += *array.Get({i, j, k}).GetIf<double>();
        benchmark::DoNotOptimize(sum);
    }
    // Items count the 1000 elements visited per iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_SafeArrayGetByIndex);

void BM_SafeArraySetByIndex(benchmark::State& state) {
    replicor::SafeArray array(vt::Long, {{1, 10}, {-5, 10}, {0, 10}});
    for (auto _ : state) {
        for (std::int32_t i = 1; i <= 10; ++i)
            for (std::int32_t j = -5; j <= 4; ++j)
                for (std::int32_t k = 0; k <= 9; ++k)
                    array.Set({i, j, k}, Variant(i + j + k));
        // Handing the element buffer to DoNotOptimize keeps the 1000 stores from being removed.
        benchmark::DoNotOptimize(array.Elements<std::int32_t>().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_SafeArraySetByIndex);

// value and target are bound once per BENCHMARK_CAPTURE line, each registered as
// BM_ChangeType/<name>, and converted afresh on every iteration.
void BM_ChangeType(benchmark::State& state, Variant value, replicor::VarType target) {
    for (auto _ : state) {
        Variant result = replicor::ChangeType(value, target);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK_CAPTURE(BM_ChangeType, LongToDouble, Variant(std::int32_t{123456}), vt::Double);
BENCHMARK_CAPTURE(BM_ChangeType, DoubleToLong, Variant(123456.5), vt::Long);
BENCHMARK_CAPTURE(BM_ChangeType, DoubleToCurrency, Variant(1234.5678), vt::Currency);
BENCHMARK_CAPTURE(BM_ChangeType, StringToLong, Variant("123456"), vt::Long);
// The text has a sign, a thousands separator and an exponent, beside the plain digits of
// StringToLong.
BENCHMARK_CAPTURE(BM_ChangeType, StringToDouble, Variant("-1,234.5678e2"), vt::Double);
BENCHMARK_CAPTURE(BM_ChangeType, DoubleToString, Variant(1234.5678), vt::String);
BENCHMARK_CAPTURE(BM_ChangeType, LongToString, Variant(std::int32_t{123456}), vt::String);
BENCHMARK_CAPTURE(BM_ChangeType, StringToDecimal, Variant("12345.678901234567890123"), vt::Decimal);
BENCHMARK_CAPTURE(BM_ChangeType, DateToString, Variant(replicor::Date{36525.627835648}),
                  vt::String);
// The text is in month/day/year form with a 12-hour time, the inverse direction of DateToString.
BENCHMARK_CAPTURE(BM_ChangeType, StringToDate, Variant("12/31/1999 3:04:05 PM"), vt::Date);

}  // namespace

// BENCHMARK_MAIN supplies main for every benchmark registered above.
BENCHMARK_MAIN();
