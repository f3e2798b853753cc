// A small set over the values of an enumeration, stored as bits. Values
// must lie in 0 .. 63.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vextor {

// One 64-bit word holds the set, value v at bit v, so a test, union or difference is a single bit
// operation and copying is cheap.
template <typename E>
class Set {
 public:
  constexpr Set() = default;
  constexpr Set(std::initializer_list<E> AValues) {
    for (E v : AValues) FBits |= Bit(v);
  }

  constexpr Set& Include(E AValue) {
    FBits |= Bit(AValue);
    return *this;
  }
  constexpr Set& Exclude(E AValue) {
    FBits &= ~Bit(AValue);
    return *this;
  }
  constexpr bool Contains(E AValue) const { return (FBits & Bit(AValue)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr std::uint64_t Bits() const { return FBits; }

  // Union, intersection and difference.
  friend constexpr Set operator|(Set A, Set B) { return FromBits(A.FBits | B.FBits); }
  // A is a copy, so Include changes only the result, not the caller's set.
  friend constexpr Set operator|(Set A, E B) { return A.Include(B); }
  friend constexpr Set operator&(Set A, Set B) { return FromBits(A.FBits & B.FBits); }
  // Bits 0b0111 minus 0b0010 give 0b0101; values of B that A lacks change nothing.
  friend constexpr Set operator-(Set A, Set B) { return FromBits(A.FBits & ~B.FBits); }
  constexpr Set& operator|=(Set A) {
    FBits |= A.FBits;
    return *this;
  }
  constexpr Set& operator-=(Set A) {
    FBits &= ~A.FBits;
    return *this;
  }
  friend constexpr bool operator==(Set A, Set B) { return A.FBits == B.FBits; }

 private:
  // Value 3 gives 8. The 1 is 64 bits wide so that values from 32 on fit; shifting by 64 or more
  // would be undefined.
  static constexpr std::uint64_t Bit(E AValue) { return std::uint64_t{1} << static_cast<unsigned>(AValue); }
  static constexpr Set FromBits(std::uint64_t ABits) {
    Set s;
    s.FBits = ABits;
    return s;
  }

  std::uint64_t FBits = 0;
};

}  // namespace vextor
