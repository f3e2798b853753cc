/*
 * Orders a host's addresses and races non-blocking connects to them. RaceConnect is one loop: each
 * pass checks the time limit, starts an attempt that is due, or polls the sockets under way. The
 * list of running attempts owns their sockets: the winner is taken out of it, and a scope guard
 * closes what remains on return or throw. A failure is remembered and pulls the next start
 * forward.
 */
#include "net/address_race.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/clock.h"
#include "platform/scope_exit.h"
#include "platform/sockets.h"

namespace vextor {

namespace {

// One running attempt.
struct TAttempt {
  int Fd = -1;
  std::size_t Index = 0;
};

}  // namespace

// IPv4 a, b and IPv6 c come out as c, a, b: once one family runs out, the rest of the other
// follows in order.
std::vector<TIdResolvedAddress> InterleaveFamilies(const std::vector<TIdResolvedAddress>& AAddresses) {
  std::vector<TIdResolvedAddress> ipv6;
  std::vector<TIdResolvedAddress> ipv4;
  for (const TIdResolvedAddress& address : AAddresses) {
    (address.IPVersion == TIdIPVersion::Id_IPv6 ? ipv6 : ipv4).push_back(address);
  }
  std::vector<TIdResolvedAddress> result;
  for (std::size_t i = 0; i < std::max(ipv6.size(), ipv4.size()); ++i) {
    if (i < ipv6.size()) result.push_back(ipv6[i]);
    if (i < ipv4.size()) result.push_back(ipv4[i]);
  }
  return result;
}

TIdRaceWinner RaceConnect(const std::vector<TIdResolvedAddress>& AAddresses, TIdPort APort, int ATimeout,
                          int AAttemptDelay) {
  std::vector<TAttempt> running;
  const ScopeExit closeLosers([&running] {
    for (const TAttempt& attempt : running) SockClose(attempt.Fd);
  });
  const bool limited = ATimeout >= 0;
  const std::int64_t end = ClockTicks() + std::max(ATimeout, 0);
  std::size_t next = 0;
  std::int64_t nextStart = ClockTicks();
  int lastError = 0;
  // Copies the result before erasing, since the erase shifts the entries and takes the socket out
  // of the guard's reach.
  const auto winner = [&running](std::size_t AAt, const std::vector<TIdResolvedAddress>& AList) {
    TIdRaceWinner result{running[AAt].Fd, AList[running[AAt].Index]};
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(AAt));
    return result;
  };
  for (;;) {
    const std::int64_t now = ClockTicks();
    // An ATimeout of 0 ends here on the first pass, before any attempt.
    if (limited && now >= end) throw EIdConnectTimeout(RSConnectTimeout);
    if (next < AAddresses.size() && (now >= nextStart || running.empty())) {
      const TIdResolvedAddress& address = AAddresses[next];
      sockaddr_storage target;
      const socklen_t length = FillSockAddr(target, address.IP, APort, address.IPVersion, false);
      const int fd = SockSocket(target.ss_family, SOCK_STREAM, 0);
      if (fd < 0) {
        lastError = SocketLastError();
        ++next;
        continue;
      }
      running.push_back({fd, next});
      ++next;
      const int started = SockConnectStart(fd, reinterpret_cast<const sockaddr*>(&target), length);
      if (started == 0) return winner(running.size() - 1, AAddresses);
      if (started < 0) {
        // Failed at once: the next attempt need not wait.
        lastError = SocketLastError();
        SockClose(fd);
        running.pop_back();
        nextStart = now;
      } else {
        nextStart = now + AAttemptDelay;
      }
      continue;
    }
    // Reached with nothing running only once every address has been tried.
    if (running.empty()) {
      if (lastError == 0) lastError = Id_WSAEHOSTUNREACH;
      GStack()->RaiseSocketError(lastError);
    }
    // -1 polls without limit. With the next start 250 ms away and the end 100 ms away, the wait is
    // 100.
    std::int64_t wait = -1;
    if (next < AAddresses.size()) wait = std::max<std::int64_t>(nextStart - now, 0);
    if (limited) wait = wait < 0 ? end - now : std::min(wait, end - now);
    std::vector<pollfd> fds;
    for (const TAttempt& attempt : running) fds.push_back({attempt.Fd, POLLOUT, 0});
    if (SockPoll(fds.data(), fds.size(), static_cast<int>(wait)) < 0) GStack()->RaiseSocketError(SocketLastError());
    // Runs backwards so that an erase leaves the lower entries of fds and running paired.
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      // SO_ERROR holds the outcome of a non-blocking connect, 0 meaning connected.
      int error = 0;
      socklen_t size = sizeof error;
      if (SockGetOpt(fds[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error == 0) return winner(i, AAddresses);
      lastError = ErrnoToSocketError(error);
      SockClose(fds[i].fd);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      nextStart = ClockTicks();
    }
  }
}

}  // namespace vextor
