#pragma once

// The command line of `stravik-view`: long options only, answered by CLI11 as the other commands do.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"

namespace marrowvale::view {

// Where the server listens: a host name or address (IPv6 without its brackets) and a port, 0 for
// any free one.
struct ListenAddress {
  std::string host;
  std::uint16_t port = 0;

  // "127.0.0.1:8080", "[::1]:8080": how the address is written back to the user.
  std::string text(std::uint16_t actual_port) const;
  friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

// "ADDR:PORT" with a plain decimal port from 0 to 65535; an IPv6 address in brackets.
std::optional<ListenAddress> parse_listen(std::string_view text);

// Beyond this the cache would no longer be a bound but a wish.
inline constexpr std::uint64_t kMaxCacheMib = 65536;

struct ViewCli {
  std::filesystem::path dat_dir;
  std::filesystem::path baked;
  // Loopback unless the user asks: nothing is exposed by default.
  ListenAddress listen{"127.0.0.1", 8080};
  std::uint64_t cache_mib = 128;
  bool verbose = false;
};

// `args` are the process arguments without the program name.
std::expected<ViewCli, ParserExit> parse_view_cli(const std::vector<std::string>& args);

}  // namespace marrowvale::view
