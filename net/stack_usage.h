// One use of the shared socket stack, held for an object's lifetime. Kept
// apart from net/stack.h so that holders (every byte buffer among them) need
// no socket declarations.
#pragma once

namespace vextor {

// Holds one use of the shared stack for its lifetime.
class TIdStackUsage {
 public:
  TIdStackUsage();
  ~TIdStackUsage();
  TIdStackUsage(const TIdStackUsage&) = delete;
  TIdStackUsage& operator=(const TIdStackUsage&) = delete;
};

}  // namespace vextor
