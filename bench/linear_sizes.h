// Inputs for the benchmarks that check linear scaling on large texts.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

#include "platform/utf16_string.h"

namespace vextor::bench {

// Repeats APiece until ATarget code units are reached (cut to fit).
inline String Fill(const String& APiece, std::size_t ATarget) {
  String result;
  result.reserve(ATarget);
  while (result.size() < ATarget) result.append(APiece);
  result.resize(ATarget);
  return result;
}

// Runs a benchmark at 1, 2 and 4 Mi code units and reports its complexity.
inline void SetSizes(benchmark::internal::Benchmark* ABench) {
  ABench->Arg(1 << 20)->Arg(2 << 20)->Arg(4 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

}  // namespace vextor::bench
