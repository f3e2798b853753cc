// Connecting to a host that has several addresses, as RFC 8305 ("Happy
// Eyeballs") describes: the order the addresses are tried in, and a race of
// staggered connection attempts of which the first to connect wins.
#pragma once

#include <vector>

#include "net/stack.h"

namespace vextor {

// RFC 8305 section 5: the Connection Attempt Delay between two attempts.
inline constexpr int kConnectionAttemptDelay = 250;

// RFC 8305 section 4: the addresses with the families taking turns, IPv6
// first; the addresses of each family keep their order.
std::vector<TIdResolvedAddress> InterleaveFamilies(const std::vector<TIdResolvedAddress>& AAddresses);

// The socket that won a race and the address it is connected to.
struct TIdRaceWinner {
  TIdStackSocketHandle Socket = Id_INVALID_SOCKET;
  TIdResolvedAddress Address;
};

// Connects a stream socket to one of AAddresses at APort. The attempts
// start in the order given: the next one AAttemptDelay milliseconds after
// the last, or at once when the last has failed; earlier attempts keep
// running. The first attempt to connect wins and every other socket is
// closed. ATimeout (milliseconds on the process clock; negative: no limit)
// bounds the whole race. The winner's socket is blocking and belongs to the
// caller. Raises the socket error of the last failure (EIdSocketError) when
// every attempt failed, and EIdConnectTimeout when the time ran out first.
// AAddresses must not be empty.
TIdRaceWinner RaceConnect(const std::vector<TIdResolvedAddress>& AAddresses, TIdPort APort, int ATimeout,
                          int AAttemptDelay = kConnectionAttemptDelay);

}  // namespace vextor
