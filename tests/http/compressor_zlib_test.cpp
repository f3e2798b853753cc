#include "http/compressor_zlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "errors/exceptions.h"
#include "http/client.h"
#include "platform/streams.h"
#include "tests/support/test_server.h"
#include "tests/support/text.h"

namespace vextor {
namespace {

using test::LoopbackUrl;
using test::TScriptServer;
using test::TServerConn;

// deflateInit2's window bits for each wrapping.
constexpr int kZLibWrapped = 15;
constexpr int kRaw = -15;
constexpr int kGZip = 31;

// AData compressed by zlib itself, in the wrapping AWindowBits names; a
// stream of AZeros zero bytes when AZeros is not 0 (fed 1 MiB at a time).
std::string Compress(const std::string& AData, int AWindowBits, std::size_t AZeros = 0) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  std::string buffer(1 << 16, '\0');
  const std::string zeros(AZeros == 0 ? 0 : 1 << 20, '\0');
  const auto feed = [&](const std::string& AInput, int AFlush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AInput.data()));
    stream.avail_in = static_cast<uInt>(AInput.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, AFlush);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  for (std::size_t left = AZeros; left > 0; left -= std::min(left, zeros.size())) {
    feed(zeros.substr(0, std::min(left, zeros.size())), Z_NO_FLUSH);
  }
  feed(AData, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// Text that compresses well but not trivially: numbered lines.
std::string Page(int ALines) {
  std::string page;
  for (int i = 0; i < ALines; ++i) page += "<p>line " + std::to_string(i) + ": the quick brown fox</p>\n";
  return page;
}

std::string Reply(const std::string& AEncoding, const std::string& ABody, bool AChunked = false) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
  if (!AEncoding.empty()) head += "Content-Encoding: " + AEncoding + "\r\n";
  if (!AChunked) return head + "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
  char size[32];
  std::snprintf(size, sizeof size, "%zx", ABody.size());
  return head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + ABody + "\r\n0\r\n\r\n";
}

// What one GET with the decompressor brought: the body as it reached the
// caller's stream, "ClassName: message" of the error (empty without one)
// and the request's Accept-Encoding.
struct TFetch {
  std::string Body;
  std::string Error;
  std::string AcceptEncoding;
};

TFetch Fetch(const std::string& AReply, std::int64_t ALimit = 0, bool AAttach = true) {
  TFetch fetch;
  TIdCompressorZLib decompressor;
  decompressor.SetMaxDecompressedSize(ALimit);
  TMemoryStream body;
  {
    TScriptServer server([&](TServerConn& AConn) {
      const std::string request = AConn.ReadRequest();
      const std::size_t start = request.find("Accept-Encoding: ");
      if (start != std::string::npos) {
        fetch.AcceptEncoding = request.substr(start + 17, request.find("\r\n", start) - start - 17);
      }
      AConn.Send(AReply);
    });
    TIdHTTP http;
    if (AAttach) http.SetCompressor(&decompressor);
    try {
      http.Get(Utf8ToString(LoopbackUrl(server.Port())), body);
    } catch (const Exception& error) {
      fetch.Error = StringToUtf8(error.ClassName() + u": " + error.Message());
    }
  }  // the server's thread has ended: what it recorded can be read
  fetch.Body.assign(reinterpret_cast<const char*>(body.Memory()), static_cast<std::size_t>(body.Size()));
  return fetch;
}

TEST(CompressorZLib, GZipAndDeflateBodiesArriveAsTheOriginal) {
  const std::string page = Page(3000);
  const std::string gzip = Compress(page, kGZip);
  struct TCase {
    const char* Name;
    std::string Reply;
    std::string Body;
  };
  const TCase cases[] = {
      {"gzip", Reply("gzip", gzip), page},
      {"gzip, chunked", Reply("gzip", gzip, true), page},
      {"encoding name in capitals", Reply("GZIP", gzip), page},
      {"deflate in the zlib wrapping", Reply("deflate", Compress(page, kZLibWrapped)), page},
      {"raw deflate", Reply("deflate", Compress(page, kRaw), true), page},
      // As `gzip` writes appended files: the members' contents in order.
      {"concatenated members",
       Reply("gzip", Compress("first member, ", kGZip) + Compress("", kGZip) + Compress("third member", kGZip)),
       "first member, third member"},
      // What follows the last member and cannot start another is ignored.
      {"bytes after the last member", Reply("gzip", gzip + std::string(7, '\0') + "\x1f"), page},
      {"empty body, chunked", Reply("gzip", "", true), ""},
      // Not an encoding the decompressor takes: the body as sent.
      {"unknown encoding", Reply("br", gzip), gzip},
      {"x-gzip", Reply("x-gzip", gzip), page},
      // Stacked codings are undone, the last applied first.
      {"two encodings", Reply("gzip, deflate", Compress(gzip, kZLibWrapped)), page},
      {"gzip twice", Reply("gzip, gzip", Compress(gzip, kGZip), true), page},
      {"a coding the decompressor does not take among them", Reply("gzip, br", gzip), gzip},
  };
  for (const TCase& c : cases) {
    const TFetch fetch = Fetch(c.Reply);
    EXPECT_EQ(fetch.Error, "") << c.Name;
    EXPECT_TRUE(fetch.Body == c.Body) << c.Name << ": " << fetch.Body.size() << " bytes instead of " << c.Body.size();
    EXPECT_EQ(fetch.AcceptEncoding, "deflate, gzip, identity") << c.Name;
  }

  // Without a decompressor the client asks for the body as it is, and a
  // compressed one stays compressed.
  const TFetch plain = Fetch(Reply("gzip", gzip), 0, false);
  EXPECT_EQ(plain.AcceptEncoding, "identity");
  EXPECT_TRUE(plain.Body == gzip);
}

TEST(CompressorZLib, BadInputRaisesAfterWritingWhatDecompressedCleanly) {
  const std::string page = Page(20000);  // about 700 KB, several output pieces
  const std::string gzip = Compress(page, kGZip);
  const std::string zlib = Compress(page, kZLibWrapped);
  std::string badCheck = gzip;
  badCheck[badCheck.size() - 5] ^= 0x01;  // the CRC-32 in the trailer
  std::string badMethod = gzip;
  badMethod[2] = 7;  // RFC 1952: CM must be 8
  const char kTruncated[] = "EIdDecompressionError: Compressed body is truncated: its compressed data ends early.";
  const char kInvalidHeader[] = "EIdException: Error - invalid header";
  struct TCase {
    const char* Name;
    std::string Reply;
    std::string Error;
    // Bytes of the original expected in the caller's stream; -1: some, but
    // not all (a piece ends inside the compressed data).
    std::int64_t Written;
    const std::string* Original = nullptr;  // the page unless given
  };
  const std::string one = "one";
  const TCase cases[] = {
      {"not gzip at all", Reply("gzip", "<html>plain</html>"), kInvalidHeader, 0},
      {"gzip member with an unknown method", Reply("gzip", badMethod), kInvalidHeader, 0},
      {"not deflate at all", Reply("deflate", "<html>plain</html>"), kInvalidHeader, 0},
      // RFC 1950: FDICT set; HTTP never supplies the dictionary.
      {"zlib header asking for a dictionary", Reply("deflate", "\x78\xbb" + zlib.substr(2)), kInvalidHeader, 0},
      {"gzip cut in the middle", Reply("gzip", gzip.substr(0, gzip.size() / 2), true), kTruncated, -1},
      {"zlib stream without its check value", Reply("deflate", zlib.substr(0, zlib.size() - 2)), kTruncated,
       static_cast<std::int64_t>(page.size())},
      {"only a gzip header", Reply("gzip", gzip.substr(0, 10)), kTruncated, 0},
      {"second member cut short", Reply("gzip", Compress(one, kGZip) + gzip.substr(0, 12)), kTruncated, 3, &one},
      // Every byte decompressed; the check value then disagrees.
      {"gzip with a wrong CRC", Reply("gzip", badCheck),
       "EIdDecompressionError: Compressed body is corrupt: incorrect data check",
       static_cast<std::int64_t>(page.size())},
  };
  for (const TCase& c : cases) {
    const TFetch fetch = Fetch(c.Reply);
    EXPECT_EQ(fetch.Error, c.Error) << c.Name;
    if (c.Written >= 0) {
      EXPECT_EQ(fetch.Body.size(), static_cast<std::size_t>(c.Written)) << c.Name;
    } else {
      EXPECT_GT(fetch.Body.size(), 0U) << c.Name;
      EXPECT_LT(fetch.Body.size(), page.size()) << c.Name;
    }
    // Whatever arrived is the start of the original.
    const std::string& original = c.Original != nullptr ? *c.Original : page;
    EXPECT_TRUE(original.compare(0, fetch.Body.size(), fetch.Body) == 0) << c.Name;
  }
}

// A stream that is not a memory stream: it appends what is written to a
// string.
class TStringSink : public TStream {
 public:
  std::string Bytes;
  std::int64_t Read(void* /*ABuffer*/, std::int64_t /*ACount*/) override { return 0; }
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
    Bytes.append(static_cast<const char*>(ABuffer), static_cast<std::size_t>(ACount));
    return ACount;
  }
  std::int64_t Seek(std::int64_t /*AOffset*/, TSeekOrigin /*AOrigin*/) override {
    return static_cast<std::int64_t>(Bytes.size());
  }
  void SetSize(std::int64_t /*ASize*/) override {}
};

// An HTML body bound for such a stream is decompressed into a scratch memory
// stream first (its meta tags are read from there); what decompressed before
// the error still reaches the caller's stream.
TEST(CompressorZLib, AnHtmlPageIntoAPlainStreamKeepsWhatDecompressedBeforeTheError) {
  const std::string page = "<html><head><title>t</title></head><body>" + Page(2000) + "</body></html>";
  std::string gzip = Compress(page, kGZip);
  gzip[gzip.size() - 5] ^= 0x01;  // the CRC-32 in the trailer
  TIdCompressorZLib decompressor;
  TStringSink sink;
  std::string raised;
  {
    TScriptServer server([&](TServerConn& AConn) {
      AConn.ReadRequest();
      AConn.Send(
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\nConnection: close\r\n"
          "Content-Length: " +
          std::to_string(gzip.size()) + "\r\n\r\n" + gzip);
    });
    TIdHTTP http;
    http.SetCompressor(&decompressor);
    try {
      http.Get(Utf8ToString(LoopbackUrl(server.Port())), sink);
    } catch (const Exception& error) {
      raised = StringToUtf8(error.ClassName());
    }
  }
  EXPECT_EQ(raised, "EIdDecompressionError");
  EXPECT_EQ(sink.Bytes.size(), page.size());
  EXPECT_TRUE(sink.Bytes == page);
}

TEST(CompressorZLib, TheSizeLimitStopsABombWithBoundedMemory) {
  constexpr std::int64_t kLimit = 1 << 20;
  constexpr std::size_t kBombZeros = std::size_t{64} << 20;
  const std::string bomb = Compress("", kGZip, kBombZeros);  // 64 MiB of zeros in about 64 KB
  const std::string exact = Compress(std::string(kLimit, 'x'), kGZip);

  const std::int64_t before = test::ResetPeakResident();
  const TFetch stopped = Fetch(Reply("gzip", bomb), kLimit);
  const std::int64_t growth = test::PeakResidentKiB() - before;
  EXPECT_EQ(stopped.Error, "EIdDecompressedSizeExceeded: Decompressed body exceeds the limit of 1048576 bytes.");
  EXPECT_TRUE(stopped.Body == std::string(kLimit, '\0')) << stopped.Body.size();  // up to the limit, no further
  RecordProperty("peak growth", std::to_string(growth) + " KiB");
  if (test::kResidentSizeIsMeaningful && before >= 0) {
    EXPECT_LE(growth, 8 * 1024) << "peak resident size in KiB above the start";
  }

  // A body of exactly the limit is whole; without a limit the bomb is too.
  const TFetch whole = Fetch(Reply("gzip", exact), kLimit);
  EXPECT_EQ(whole.Error, "");
  EXPECT_EQ(whole.Body.size(), static_cast<std::size_t>(kLimit));
  const TFetch unlimited = Fetch(Reply("gzip", bomb, true));
  EXPECT_EQ(unlimited.Error, "");
  EXPECT_EQ(unlimited.Body.size(), kBombZeros);
}

// A stream over bytes that gives at most APiece bytes per read. With 1,
// every boundary the decompressor must read across (the zlib header, the
// start of the next member) falls between two reads.
class TPieceStream : public TStream {
 public:
  TPieceStream(std::string AData, std::size_t APiece) : FData(std::move(AData)), FPiece(APiece) {}
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
    const std::size_t count = std::min({static_cast<std::size_t>(ACount), FPiece, FData.size() - FPos});
    std::memcpy(ABuffer, FData.data() + FPos, count);
    FPos += count;
    return static_cast<std::int64_t>(count);
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return static_cast<std::int64_t>(FPos); }
  void SetSize(std::int64_t) override {}

 private:
  std::string FData;
  std::size_t FPiece;
  std::size_t FPos = 0;
};

TEST(CompressorZLib, AnySplitOfTheInputGivesTheSameBody) {
  const std::string page = Page(200);
  // Raw deflate data ending in a run of zeros, sized so that the output
  // fills the decompressor's buffer once the last input byte is taken: the
  // rest of the output must still come out.
  const std::string zeros((std::size_t{128} << 10) + 1, '\0');
  const struct {
    const char* Name;
    bool GZip;
    std::string Compressed;
    std::string Expected;
  } cases[] = {
      {"two gzip members", true, Compress(page, kGZip) + Compress(page, kGZip), page + page},
      {"zlib wrapping", false, Compress(page, kZLibWrapped), page},
      {"raw deflate", false, Compress(page, kRaw), page},
      {"raw deflate ending in zeros", false, Compress(zeros, kRaw), zeros},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, c.Compressed.size()}) {
      TIdCompressorZLib zlib;
      TPieceStream in(c.Compressed, piece);
      TMemoryStream out;
      if (c.GZip) {
        zlib.DecompressGZipStream(in, out);
      } else {
        zlib.DecompressDeflateStream(in, out);
      }
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size())) ==
                  c.Expected)
          << c.Name << ", " << piece << " bytes per read";
    }
  }
}

}  // namespace
}  // namespace vextor
