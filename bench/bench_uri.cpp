// URL parsing, encoding and decoding on 1, 2 and 4 MiB inputs (sizes in
// UTF-16 code units). Each function must scale linearly: the reported
// complexity should be O(N) and the per-unit rate the same at every size.
//   BM_Parse      SetURI of a URL with long user info, path, query and fragment
//   BM_URLEncode  parse plus PathEncode/ParamsEncode of an unencoded URL
//   BM_URLDecode  decode of a text that is half escapes ("%XX" and "%uXXXX")
//   BM_CombinePath  resolution of a long relative path full of ".." segments
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/linear_sizes.h"
#include "text/uri.h"

namespace {

using vextor::CombinePath;
using vextor::String;
using vextor::TIdURI;
using vextor::bench::Fill;
using vextor::bench::SetSizes;

// A URL of about ASize code units: a quarter user information, half path,
// a quarter query, with many of each separator so that every cut has work.
String LongURL(std::size_t ASize) {
  return u"http://" + Fill(u"user:pa:ss", ASize / 8) + u"@[::1]:8080/" + Fill(u"dir/sub\\x/", ASize / 2) +
         u"doc.html#" + Fill(u"frag#", ASize / 8) + u"?" + Fill(u"k=v&a b=\u00E9?/#", ASize / 4);
}

void BM_Parse(benchmark::State& AState) {
  const String url = LongURL(static_cast<std::size_t>(AState.range(0)));
  TIdURI uri;
  for (auto _ : AState) {
    uri.SetURI(url);
    benchmark::DoNotOptimize(uri.Params().data());
  }
  AState.SetComplexityN(static_cast<std::int64_t>(url.size()));
  AState.SetItemsProcessed(AState.iterations() * static_cast<std::int64_t>(url.size()));
}
BENCHMARK(BM_Parse)->Apply(SetSizes);

void BM_URLEncode(benchmark::State& AState) {
  const String url = LongURL(static_cast<std::size_t>(AState.range(0)));
  for (auto _ : AState) {
    String encoded = TIdURI::URLEncode(url);
    benchmark::DoNotOptimize(encoded.data());
  }
  AState.SetComplexityN(static_cast<std::int64_t>(url.size()));
  AState.SetItemsProcessed(AState.iterations() * static_cast<std::int64_t>(url.size()));
}
BENCHMARK(BM_URLEncode)->Apply(SetSizes);

void BM_URLDecode(benchmark::State& AState) {
  const String text = Fill(u"a%20b%u00E9c%C3%A9+%zz/", static_cast<std::size_t>(AState.range(0)));
  for (auto _ : AState) {
    String decoded = TIdURI::URLDecode(text);
    benchmark::DoNotOptimize(decoded.data());
  }
  AState.SetComplexityN(static_cast<std::int64_t>(text.size()));
  AState.SetItemsProcessed(AState.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_URLDecode)->Apply(SetSizes);

void BM_CombinePath(benchmark::State& AState) {
  const auto size = static_cast<std::size_t>(AState.range(0));
  const String base = Fill(u"/abc", size / 2) + u"/";
  const String path = Fill(u"x//y/../", size / 2);
  for (auto _ : AState) {
    String combined = CombinePath(base, path, u"/");
    benchmark::DoNotOptimize(combined.data());
  }
  AState.SetComplexityN(static_cast<std::int64_t>(base.size() + path.size()));
  AState.SetItemsProcessed(AState.iterations() * static_cast<std::int64_t>(base.size() + path.size()));
}
BENCHMARK(BM_CombinePath)->Apply(SetSizes);

}  // namespace

BENCHMARK_MAIN();
