// Property-bag throughput with element bags: one entry per array element, keys "0", "1", ...
// Reports elements per second for writing, for loading alone, and for loading plus reading
// every key in written order; and, for comparison, libcbor's streaming decoder walking the same
// bytes (the reason the bag's heads are coded by hand: see docs/stream-format.md). The write
// benchmarks reuse their buffer, so after the first round they measure writing alone, without
// the buffer's growth.
#include <cbor.h>  // the comparison decoder

#include <benchmark/benchmark.h>

#include <cstdint>  // buffers
#include <string_view>
#include <vector>

#include "bag/bag_reader.hpp"
#include "bag/bag_writer.hpp"

namespace {

using replicor::Variant;
using replicor::bag::BagReader;
using replicor::bag::BagWriter;

constexpr std::int64_t LongCount = 1'000'000;
constexpr std::int64_t ByteCount = 16'000'000;

// The decimal keys of a one-dimensional array in order, counted up in place in one buffer
// (as an odometer), so that the keys cost next to nothing beside the bag.
class Keys {
  public:
    std::string_view Key() const noexcept { return {m_text + sizeof m_text - m_length, m_length}; }
    void Next() noexcept {
        char* digit = m_text + sizeof m_text - 1;
        while (*digit == '9')
            *digit-- = '0';
        if (*digit == ' ') ++m_length;
        *digit = *digit == ' ' ? '1' : static_cast<char>(*digit + 1);
    }

  private:
    char m_text[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', '0'};
    std::size_t m_length = 1;
};

std::vector<std::uint8_t> LongBag() {
    std::vector<std::uint8_t> buffer;
    BagWriter writer(buffer);
    Keys keys;
    for (std::int64_t i = 0; i < LongCount; ++i, keys.Next())
        writer.WriteLong(keys.Key(), static_cast<std::int32_t>(i * 7919));
    writer.Finish();
    return buffer;
}

std::vector<std::uint8_t> ByteBag() {
    std::vector<std::uint8_t> buffer;
    BagWriter writer(buffer);
    Keys keys;
    for (std::int64_t i = 0; i < ByteCount; ++i, keys.Next())
        writer.WriteByte(keys.Key(), static_cast<std::uint8_t>(i));
    writer.Finish();
    return buffer;
}

void WriteLongs(benchmark::State& state) {
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        buffer.clear();
        BagWriter writer(buffer);
        Keys keys;
        for (std::int64_t i = 0; i < LongCount; ++i, keys.Next())
            writer.WriteLong(keys.Key(), static_cast<std::int32_t>(i * 7919));
        writer.Finish();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * LongCount);
    state.counters["bytes"] = static_cast<double>(buffer.size());
}

void WriteBytes(benchmark::State& state) {
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        buffer.clear();
        BagWriter writer(buffer);
        Keys keys;
        for (std::int64_t i = 0; i < ByteCount; ++i, keys.Next())
            writer.WriteByte(keys.Key(), static_cast<std::uint8_t>(i));
        writer.Finish();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * ByteCount);
    state.counters["bytes"] = static_cast<double>(buffer.size());
}

// The same bag through WriteProperty, a Variant per element.
void WriteByteVariants(benchmark::State& state) {
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        buffer.clear();
        BagWriter writer(buffer);
        Keys keys;
        for (std::int64_t i = 0; i < ByteCount; ++i, keys.Next())
            writer.WriteProperty(keys.Key(), Variant(static_cast<std::uint8_t>(i)));
        writer.Finish();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * ByteCount);
}

void Load(benchmark::State& state, const std::vector<std::uint8_t>& bag, std::int64_t count) {
    for (auto _ : state) {
        BagReader reader(bag);
        benchmark::DoNotOptimize(reader.Count());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Loading plus the reader's pattern: every element key looked up in written order.
void LoadAndRead(benchmark::State& state, const std::vector<std::uint8_t>& bag,
                 std::int64_t count) {
    for (auto _ : state) {
        BagReader reader(bag);
        Keys keys;
        std::int64_t sum = 0;
        for (std::int64_t i = 0; i < count; ++i, keys.Next())
            sum += *reader.LongValue(*reader.Find(keys.Key()));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// libcbor's streaming decoder over the same bytes with callbacks that do nothing: the floor of
// a decoder built on it, before any checking or entry table.
void LibcborStreamDecode(benchmark::State& state, const std::vector<std::uint8_t>& bag,
                         std::int64_t count) {
    cbor_callbacks callbacks = cbor_empty_callbacks;
    for (auto _ : state) {
        std::size_t at = 0;
        while (at < bag.size()) {
            const cbor_decoder_result result =
                cbor_stream_decode(bag.data() + at, bag.size() - at, &callbacks, nullptr);
            if (result.status != CBOR_DECODER_FINISHED) break;
            at += result.read;
        }
        benchmark::DoNotOptimize(at);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

const std::vector<std::uint8_t>& Longs() {
    static const std::vector<std::uint8_t> bag = LongBag();
    return bag;
}

const std::vector<std::uint8_t>& ByteEntries() {
    static const std::vector<std::uint8_t> bag = ByteBag();
    return bag;
}

}  // namespace

BENCHMARK(WriteLongs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, Longs, Longs(), LongCount)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadAndRead, Longs, Longs(), LongCount)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibcborStreamDecode, Longs, Longs(), LongCount)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteByteVariants)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(Load, Bytes, ByteEntries(), ByteCount)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadAndRead, Bytes, ByteEntries(), ByteCount)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibcborStreamDecode, Bytes, ByteEntries(), ByteCount)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
