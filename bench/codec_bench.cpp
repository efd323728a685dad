// Throughput of the byte layer: varints and Any values, encoded and decoded.

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "crdt/any.h"
#include "crdt/encoding/read.h"
#include "crdt/encoding/write.h"

namespace {

using crdt::Any;
using crdt::encoding::read::Cursor;
using crdt::encoding::write::Buffer;

// Clocks, lengths and client ids as updates hold them: mostly small, some large.
std::vector<uint64_t> varuint_values() {
  // The fixed seed 7 makes all 4096 values the same on every run, so timings from separate runs
  // can be compared.
  std::mt19937_64 rng(7);
  std::vector<uint64_t> values(4096);
  for (uint64_t& v : values) {
    // Each value takes one of four ranges with equal chance: below 128, below 16384, below 2^32 or
    // below 2^53. This gives a mix of short and long varints.
    switch (rng() % 4) {
      case 0: v = rng() % 128; break;
      case 1: v = rng() % 16384; break;
      case 2: v = rng() % (uint64_t{1} << 32); break;
      default: v = rng() % (uint64_t{1} << 53); break;
    }
  }
  return values;
}

// A document value of the usual shape: a map of texts, numbers, flags and a list.
Any sample_value() {
  Any::Array points;
  // Point k is a three-element array of an integer, a double and a negative integer; for k = 3 it
  // is [30, 0.75, -3].
  for (int k = 0; k < 32; ++k) points.push_back(Any(Any::Array{Any(k * 10), Any(k * 0.25), Any(-k)}));
  return Any(Any::Map{
      {"sys:flavour", Any("ostrel:paragraph")},
      {"prop:text", Any("The quick brown fox jumps over the lazy dog, twice over.")},
      {"prop:xywh", Any("[120.5,300,640,480]")},
      {"prop:index", Any("a0")},
      {"prop:hidden", Any(false)},
      {"prop:rotate", Any(0)},
      {"prop:created", Any(int64_t{1700000000000})},
      {"prop:opacity", Any(0.75)},
      {"prop:points", Any(std::move(points))},
      {"prop:thumbnail", Any(Any::Bytes(256, 0xAB))},
  });
}

void BM_VarUintEncode(benchmark::State& state) {
  const std::vector<uint64_t> values = varuint_values();
  Buffer out(values.size() * 10);
  for (auto _ : state) {
    // Clearing at the start of each iteration leaves out.size() after the loop equal to the length
    // of a single pass, which the bytes-processed figure below relies on.
    out.clear();
    for (const uint64_t v : values) out.write_varuint(v);
    // Passing the data pointer to DoNotOptimize keeps the encoding loop from being removed as
    // having no effect.
    benchmark::DoNotOptimize(out.bytes().data());
  }
  // Bytes processed is the number of iterations times the encoded length of one pass over the 4096
  // values.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_VarUintEncode);

void BM_VarUintDecode(benchmark::State& state) {
  Buffer out;
  // The values are encoded once, outside the timed loop, so only decoding is measured.
  for (const uint64_t v : varuint_values()) out.write_varuint(v);
  const std::vector<uint8_t>& bytes = out.bytes();
  for (auto _ : state) {
    Cursor cursor(bytes);
    uint64_t sum = 0;
    while (!cursor.at_end()) sum += *cursor.read_varuint64();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_VarUintDecode);

void BM_AnyEncode(benchmark::State& state) {
  // The sample is built once; only the encoding is timed.
  const Any value = sample_value();
  Buffer out(4096);
  for (auto _ : state) {
    out.clear();
    value.encode(out);
    benchmark::DoNotOptimize(out.bytes().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_AnyEncode);

void BM_AnyDecode(benchmark::State& state) {
  Buffer out;
  sample_value().encode(out);
  const std::vector<uint8_t>& bytes = out.bytes();
  for (auto _ : state) {
    // A new Cursor in each iteration starts again at the first byte of the same encoding.
    Cursor cursor(bytes);
    auto value = Any::decode(cursor);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_AnyDecode);

}  // namespace
