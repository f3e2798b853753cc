// The decompressor that response reading can hand a compressed body to. The
// client never makes one itself; an application assigns it.
#pragma once

#include "net/id_component.h"
#include "platform/streams.h"

namespace vextor {

class TIdZLibCompressorBase : public TIdBaseComponent {
 public:
  explicit TIdZLibCompressorBase(TComponent* AOwner = nullptr) : TIdBaseComponent(AOwner) {}

  // Whether the decompressor can work now; a body is only handed over then.
  virtual bool IsReady() const = 0;
  // Decompress everything from AInStream's position into AOutStream at its
  // position. Raise on bad input.
  virtual void DecompressDeflateStream(TStream& AInStream, TStream& AOutStream) = 0;
  virtual void DecompressGZipStream(TStream& AInStream, TStream& AOutStream) = 0;
};

}  // namespace vextor
