// Folding and unfolding of one header value of 1, 2 and 4 MiB (sizes in
// UTF-16 code units). Each must scale linearly: the reported complexity
// should be O(N) and the per-unit rate the same at every size.
//   BM_FoldWords      SetValue of words and blanks (a line every ~78 columns)
//   BM_FoldCommas     SetValue of "a," pairs (a break character every other unit)
//   BM_FoldNoBreaks   SetValue of letters only (one long line)
//   BM_FoldExisting   SetValue of a text already folded with CR LF blank
//   BM_Unfold         Values of a header of thousands of continuation lines
//   BM_ReplaceFirst   SetValue of a large folded header that stands before
//                     other headers, alternating with a short value
//   BM_Baseline_Copy  copying the value once, for scale
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/linear_sizes.h"
#include "text/header_list.h"

namespace {

using vextor::String;
using vextor::TIdHeaderList;
using vextor::TIdHeaderQuotingType;
using vextor::bench::Fill;
using vextor::bench::SetSizes;

void RunFold(benchmark::State& AState, const String& APiece) {
  const auto size = static_cast<std::size_t>(AState.range(0));
  const String value = Fill(APiece, size);
  TIdHeaderList h(TIdHeaderQuotingType::QuoteHTTP);
  for (auto _ : AState) {
    h.Clear();
    h.SetValue(u"X-Big", value);
    benchmark::DoNotOptimize(h.Count());
  }
  AState.counters["lines"] = static_cast<double>(h.Count());
  AState.SetComplexityN(static_cast<std::int64_t>(size));
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * size * sizeof(char16_t)));
}

void BM_FoldWords(benchmark::State& AState) { RunFold(AState, u"lorem ipsum dolor sit amet "); }
BENCHMARK(BM_FoldWords)->Apply(SetSizes);

void BM_FoldCommas(benchmark::State& AState) { RunFold(AState, u"a,"); }
BENCHMARK(BM_FoldCommas)->Apply(SetSizes);

void BM_FoldNoBreaks(benchmark::State& AState) { RunFold(AState, u"abcdefghijklmnopqrstuvwxyz"); }
BENCHMARK(BM_FoldNoBreaks)->Apply(SetSizes);

void BM_FoldExisting(benchmark::State& AState) { RunFold(AState, u"word word word\r\n "); }
BENCHMARK(BM_FoldExisting)->Apply(SetSizes);

void BM_Unfold(benchmark::State& AState) {
  const auto size = static_cast<std::size_t>(AState.range(0));
  TIdHeaderList h(TIdHeaderQuotingType::QuoteHTTP);
  h.Add(u"Before: 1");
  h.SetValue(u"X-Big", Fill(u"lorem ipsum dolor sit amet ", size));
  h.Add(u"After: 2");
  for (auto _ : AState) {
    String value = h.Values(u"x-big");
    benchmark::DoNotOptimize(value.data());
  }
  AState.counters["lines"] = static_cast<double>(h.Count());
  AState.SetComplexityN(static_cast<std::int64_t>(size));
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * size * sizeof(char16_t)));
}
BENCHMARK(BM_Unfold)->Apply(SetSizes);

void BM_ReplaceFirst(benchmark::State& AState) {
  const auto size = static_cast<std::size_t>(AState.range(0));
  const String value = Fill(u"lorem ipsum dolor sit amet ", size);
  TIdHeaderList h(TIdHeaderQuotingType::QuoteHTTP);
  h.SetValue(u"X-Big", u"small");
  for (int i = 0; i < 50; ++i) {
    String name = u"H";
    name += vextor::IntToStr(i);
    h.AddValue(name, u"value");
  }
  for (auto _ : AState) {
    h.SetValue(u"X-Big", value);
    h.SetValue(u"X-Big", u"small");
    benchmark::DoNotOptimize(h.Count());
  }
  AState.SetComplexityN(static_cast<std::int64_t>(size));
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * size * sizeof(char16_t)));
}
BENCHMARK(BM_ReplaceFirst)->Apply(SetSizes);

void BM_Baseline_Copy(benchmark::State& AState) {
  const auto size = static_cast<std::size_t>(AState.range(0));
  const String value = Fill(u"lorem ipsum dolor sit amet ", size);
  for (auto _ : AState) {
    String copy = value;
    benchmark::DoNotOptimize(copy.data());
  }
  AState.SetComplexityN(static_cast<std::int64_t>(size));
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * size * sizeof(char16_t)));
}
BENCHMARK(BM_Baseline_Copy)->Apply(SetSizes);

}  // namespace

BENCHMARK_MAIN();
