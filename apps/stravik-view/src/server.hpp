#pragma once

// The HTTP side: cpp-httplib under the limits every client gets, each request routed through
// parse_route and answered by the Viewer.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "marrowvale/common/error.hpp"
#include "view_cli.hpp"
#include "viewer.hpp"

namespace marrowvale::view {

// The workers are a fixed pool, and a connection holds a worker while it waits for its request:
// enough for dozens of idle clients beside a browser's and a benchmark's concurrent requests.
inline constexpr std::size_t kWorkers = 96;
// A connection is closed when it sends no request for kKeepAliveTimeout (at the start or
// between requests), when a request head stalls for kReadTimeout, takes longer than kRequestTime
// from its first byte or runs past kMaxRequestBytes (no route's request comes near), and when the
// client takes no answer bytes for kWriteTimeout.
inline constexpr std::chrono::seconds kKeepAliveTimeout{3};
inline constexpr std::chrono::seconds kReadTimeout{5};
inline constexpr std::chrono::seconds kRequestTime{10};
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
inline constexpr std::chrono::seconds kWriteTimeout{5};
inline constexpr std::size_t kKeepAliveRequests = 100;
inline constexpr int kListenBacklog = 128;

struct ServeOptions {
  ListenAddress listen;
  bool verbose = false;
  // Called once the socket listens, with the address as "host:port" (the real port).
  std::function<void(const std::string& address)> on_ready;
};

// Binds, calls on_ready and serves until SIGINT or SIGTERM. The caller must have blocked both
// signals in every thread (block_stop_signals) before starting any. Fails with "listen on
// {address}" caused by the system's reason when the address cannot be bound.
Result<void> serve(Viewer& viewer, const ServeOptions& options);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts afterwards, so that
// only the server's own watcher receives them.
void block_stop_signals();

}  // namespace marrowvale::view
