// Throughput of the byte queue and of the decoders, each next to a plain
// memcpy of the same amount of data in the same run:
//   BM_Memcpy_Chunks   vs BM_Buffer_WriteExtract   (256 MiB in 32 KiB pieces)
//   BM_Memcpy_Whole    vs BM_Decode_8Bit, BM_Decode_UTF8  (64 MiB at once, into
//   new text each time, so the decoders also pay for fresh memory)
// Goals: the buffer at least 1/3 of memcpy's rate, the decoders at least 1/10.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "platform/text_encoding.h"
#include "text/buffer.h"
#include "text/id_encodings.h"

namespace {

using vextor::String;
using vextor::TIdBuffer;
using vextor::TIdOctets;

constexpr std::int64_t kStreamBytes = 256LL << 20;
constexpr int kChunk = 32 << 10;
constexpr std::size_t kDecodeBytes = 64u << 20;

TIdOctets RandomBytes(std::size_t ACount, bool AAsciiOnly) {
  TIdOctets result(ACount);
  std::mt19937 rng(42);
  for (auto& b : result) b = static_cast<std::uint8_t>(AAsciiOnly ? 0x20 + rng() % 0x5F : rng());
  return result;
}

// Repeats APiece (UTF-8 encoded) up to ACount bytes.
TIdOctets Utf8Sample(std::size_t ACount, const char16_t* APiece) {
  const TIdOctets piece = vextor::GetUTF8Encoding()->GetBytes(APiece);
  TIdOctets result;
  result.reserve(ACount + piece.size());
  while (result.size() < ACount) result.insert(result.end(), piece.begin(), piece.end());
  result.resize(ACount);
  return result;
}

// A web page: mostly ASCII markup, an accented word now and then.
const char16_t kPagePiece[] =
    u"<li class=\"entry\"><a href=\"/articles/2024/03/koeln-cafe.html\" title=\"Caf\u00E9 in K\u00F6ln\">"
    u"Caf\u00E9 in K\u00F6ln</a> <span class=\"date\">12 March 2024</span></li>\n";
// Prose in a Latin-script language: a non-ASCII character every few bytes.
const char16_t kProsePiece[] =
    u"Gr\u00FC\u00DFe aus K\u00F6ln \u2013 caf\u00E9 na\u00EFve \u20AC 12,50 \u00E0 bient\u00F4t. ";

void BM_Memcpy_Chunks(benchmark::State& AState) {
  const TIdOctets chunk = RandomBytes(kChunk, false);
  TIdOctets out(kChunk);
  for (auto _ : AState) {
    for (std::int64_t done = 0; done < kStreamBytes; done += kChunk) {
      std::memcpy(out.data(), chunk.data(), kChunk);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  AState.SetBytesProcessed(AState.iterations() * kStreamBytes);
}
BENCHMARK(BM_Memcpy_Chunks)->Unit(benchmark::kMillisecond);

// Writes and extracts a chunk at a time; with APrimed one chunk stays
// queued ahead of the reader.
void WriteExtract(benchmark::State& AState, bool APrimed) {
  const TIdOctets chunk = RandomBytes(kChunk, false);
  TIdOctets out(kChunk);
  TIdBuffer buffer;
  if (APrimed) buffer.Write(chunk);
  for (auto _ : AState) {
    for (std::int64_t done = 0; done < kStreamBytes; done += kChunk) {
      buffer.Write(chunk);
      buffer.ExtractToBytes(out, kChunk, false);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  AState.SetBytesProcessed(AState.iterations() * kStreamBytes);
}

void BM_Buffer_WriteExtract(benchmark::State& AState) { WriteExtract(AState, false); }
BENCHMARK(BM_Buffer_WriteExtract)->Unit(benchmark::kMillisecond);

// The reader side of a connection: two appends before each extract, so the
// queue never empties and compaction and growth stay on the path.
void BM_Buffer_WriteExtractInterleaved(benchmark::State& AState) { WriteExtract(AState, true); }
BENCHMARK(BM_Buffer_WriteExtractInterleaved)->Unit(benchmark::kMillisecond);

// A body read by length: the queue collects 64 MiB in 32 KiB appends before
// one extract, so growth must not copy everything stored on every append.
void BM_Buffer_Accumulate(benchmark::State& AState) {
  const TIdOctets chunk = RandomBytes(kChunk, false);
  TIdOctets out(kDecodeBytes);
  for (auto _ : AState) {
    TIdBuffer buffer;
    for (std::size_t done = 0; done < kDecodeBytes; done += kChunk) buffer.Write(chunk);
    buffer.ExtractToBytes(out, -1, false);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<std::int64_t>(kDecodeBytes));
}
BENCHMARK(BM_Buffer_Accumulate)->Unit(benchmark::kMillisecond);

// Line reading: search for LF from where the last search stopped.
void BM_Buffer_IndexOfLF(benchmark::State& AState) {
  TIdOctets data = RandomBytes(kDecodeBytes, true);
  TIdBuffer buffer;
  buffer.Write(data);
  for (auto _ : AState) {
    benchmark::DoNotOptimize(buffer.IndexOf(std::uint8_t{'\n'}, 0));
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<std::int64_t>(kDecodeBytes));
}
BENCHMARK(BM_Buffer_IndexOfLF)->Unit(benchmark::kMillisecond);

void BM_Memcpy_Whole(benchmark::State& AState) {
  const TIdOctets data = RandomBytes(kDecodeBytes, false);
  TIdOctets out(kDecodeBytes);
  for (auto _ : AState) {
    std::memcpy(out.data(), data.data(), kDecodeBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<std::int64_t>(kDecodeBytes));
}
BENCHMARK(BM_Memcpy_Whole)->Unit(benchmark::kMillisecond);

void BM_Decode_8Bit(benchmark::State& AState) {
  const TIdOctets data = RandomBytes(kDecodeBytes, false);
  for (auto _ : AState) {
    String text = vextor::BytesToText(data, vextor::Get8BitEncoding());
    benchmark::DoNotOptimize(text.data());
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<std::int64_t>(kDecodeBytes));
}
BENCHMARK(BM_Decode_8Bit)->Unit(benchmark::kMillisecond);

void BM_Decode_ASCII(benchmark::State& AState) {
  const TIdOctets data = RandomBytes(kDecodeBytes, false);
  for (auto _ : AState) {
    String text = vextor::BytesToText(data, vextor::GetASCIIEncoding());
    benchmark::DoNotOptimize(text.data());
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<std::int64_t>(kDecodeBytes));
}
BENCHMARK(BM_Decode_ASCII)->Unit(benchmark::kMillisecond);

void BM_Decode_UTF8(benchmark::State& AState) {
  const TIdOctets data = Utf8Sample(kDecodeBytes, kPagePiece);
  for (auto _ : AState) {
    String text = vextor::GetUTF8Encoding()->GetString(data);
    benchmark::DoNotOptimize(text.data());
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<std::int64_t>(kDecodeBytes));
}
BENCHMARK(BM_Decode_UTF8)->Unit(benchmark::kMillisecond);

// The same 64 MiB decoded in 32 KiB pieces, as lines and chunks are: the
// results come from reused heap memory, so this shows the decoders' own rate
// next to BM_Memcpy_Chunks.
void DecodePieces(benchmark::State& AState, const TIdOctets& AData, vextor::TEncoding* AEncoding) {
  for (auto _ : AState) {
    for (std::size_t at = 0; at < AData.size(); at += kChunk) {
      String text = vextor::BytesToText(AData, static_cast<int>(at), kChunk, AEncoding);
      benchmark::DoNotOptimize(text.data());
    }
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<std::int64_t>(AData.size()));
}

void BM_DecodePieces_8Bit(benchmark::State& AState) {
  DecodePieces(AState, RandomBytes(kDecodeBytes, false), vextor::Get8BitEncoding());
}
BENCHMARK(BM_DecodePieces_8Bit)->Unit(benchmark::kMillisecond);

void BM_DecodePieces_UTF8(benchmark::State& AState) {
  DecodePieces(AState, Utf8Sample(kDecodeBytes, kPagePiece), vextor::GetUTF8Encoding());
}
BENCHMARK(BM_DecodePieces_UTF8)->Unit(benchmark::kMillisecond);

void BM_DecodePieces_UTF8Prose(benchmark::State& AState) {
  DecodePieces(AState, Utf8Sample(kDecodeBytes, kProsePiece), vextor::GetUTF8Encoding());
}
BENCHMARK(BM_DecodePieces_UTF8Prose)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
