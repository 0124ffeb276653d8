// Writing and reading a matter's allocator as JSON, as the vault does on every save and load, with
// 1,000 to 40,000 entities in a matter that follows its documents (four styles per entity). The cost
// must grow with the number of entries, not with its square.
#include <cstddef>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/src/mapping.h"

namespace {

mapping::MappingAllocator big_allocator(std::size_t count) {
  mapping::MappingAllocator allocator(mapping::PlaceholderStyle::Judgment);
  allocator.follow_documents();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "张" + std::to_string(i);
    if (i % 2 == 0) {
      allocator.assign_own(alias::EntityClass::person(), name, name);
    } else {
      allocator.assign_own(alias::EntityClass::value("MONEY"), std::to_string(1000 + i), "x");
    }
  }
  return allocator;
}

void BM_AllocatorToJson(benchmark::State& state) {
  const auto allocator = big_allocator(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = mapping::to_json(allocator).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AllocatorToJson)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_AllocatorFromJson(benchmark::State& state) {
  const std::string json = mapping::to_json(big_allocator(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto back = mapping::allocator_from_json(json);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_AllocatorFromJson)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
