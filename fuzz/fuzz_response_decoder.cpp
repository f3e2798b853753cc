// The response decoder fed bytes directly, with no connection and no
// client. The first byte picks the setup (bit 0: HEAD, bit 1: wait for a
// body that may come, bit 2: a header-line limit of 8, bit 3: a proxy's
// answer to CONNECT) and, in its high bits, where the reply is cut; the
// rest is the reply. Checked: the reply cut at those places, and one byte
// at a time, gives the same events as fed whole; no line holds a NUL or a
// CR; the body and what is left unread never exceed the reply; a header
// block never passes its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/decode_reply.h"

namespace {

using namespace vextor;

// Cut places from ASeed, spread over ASize bytes.
std::vector<std::size_t> Cuts(std::uint32_t ASeed, std::size_t ASize) {
  std::vector<std::size_t> cuts;
  if (ASize < 2) return cuts;
  std::uint32_t state = ASeed * 2654435761u + 1;
  for (std::size_t at = 0;;) {
    state = state * 1103515245u + 12345u;
    at += 1 + (state >> 16) % (ASize / 4 + 1);
    if (at >= ASize) break;
    cuts.push_back(at);
  }
  return cuts;
}

void Check(const test::TDecoded& ADecoded, std::size_t ASize, int ALimit) {
  if (ADecoded.Body.size() > ASize || ADecoded.Unread > ASize) std::abort();
  int fields = 0;
  for (const std::string& event : ADecoded.Events) {
    if (event.find_first_of(std::string_view("\0\r", 2)) != std::string::npos) std::abort();
    if (event.rfind("field ", 0) == 0) {
      if (++fields > ALimit) std::abort();
    } else if (event.rfind("head ", 0) == 0) {
      fields = 0;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  const std::uint8_t mode = AData[0];
  test::TDecodeSetup setup;
  setup.Head = (mode & 0x01) != 0;
  setup.Wait = (mode & 0x02) != 0;
  setup.HeaderLimit = (mode & 0x04) != 0 ? 8 : 255;
  setup.EmptyLineAnswers = (mode & 0x08) != 0;
  const std::string_view reply(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  const test::TDecoded whole = test::DecodeReply(reply, 0, setup);
  Check(whole, reply.size(), setup.HeaderLimit);
  // However the bytes are cut, they decode the same.
  if (!(test::DecodeReply(reply, Cuts(mode >> 4, reply.size()), setup) == whole)) std::abort();
  if (reply.size() <= 4096 && !(test::DecodeReply(reply, 1, setup) == whole)) std::abort();
  return 0;
}
