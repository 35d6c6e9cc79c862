#pragma once

// The HTTP side: one I/O thread serves every connection with Boost.Beast's request parser over
// Asio, under time and size limits per connection; each request is routed through parse_route and
// answered by the Viewer, the slow answers on a pool of workers. Every request gets exactly one
// answer.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "marrowvale/common/error.hpp"
#include "view_cli.hpp"
#include "viewer.hpp"

namespace marrowvale::view {

// Tiles are drawn and files read on a fixed pool of workers, never on the thread that does the
// network I/O; a connection has at most one request in the pool.
inline constexpr std::size_t kMinWorkers = 2;
inline constexpr std::size_t kMaxWorkers = 8;
// A connection is closed when no request starts within kIdleTimeout (at the start or between
// requests), when a request head is not whole kRequestTime after its first byte, when the client
// takes no answer bytes for kWriteStall, and after kKeepAliveRequests requests. Replies advertise
// the first and the last as they are.
inline constexpr std::chrono::seconds kIdleTimeout{5};
inline constexpr std::chrono::seconds kRequestTime{10};
inline constexpr std::chrono::seconds kWriteStall{5};
inline constexpr std::size_t kKeepAliveRequests = 100;
// How long a stopping server waits for the answers in flight before it ends without them.
inline constexpr std::chrono::seconds kStopGrace{5};
// The header fields of a request, after its request line: larger heads answer 431. (The request
// line is bounded by kMaxTargetBytes: 414.)
inline constexpr std::size_t kMaxHeadBytes = 8192;
// Connections beyond this are closed as soon as they are accepted; each one costs a few KiB and a
// descriptor, and idle ones are closed after kIdleTimeout.
inline constexpr std::size_t kMaxConnections = 1024;
inline constexpr int kListenBacklog = 512;

struct ServeOptions {
  ListenAddress listen;
  bool verbose = false;
  // Called once the socket listens, with the address as "host:port" (the real port).
  std::function<void(const std::string& address)> on_ready;
};

// Binds, calls on_ready and serves until SIGINT or SIGTERM, then stops accepting, ends the
// connections that wait for a request and returns once the answers in flight are written (at most
// kStopGrace later). A listen address other than loopback is logged as a warning; on a loopback
// address a request whose Host (or absolute-form target) names no loopback host answers 403. The
// caller must have blocked both signals in every thread (block_stop_signals) before starting
// any. Fails with "listen on {address}" caused by the system's reason when the address cannot be
// bound.
Result<void> serve(Viewer& viewer, const ServeOptions& options);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts afterwards, so that
// only the server's loop takes them, once it is ready to (one that comes earlier waits for it).
void block_stop_signals();

}  // namespace marrowvale::view
