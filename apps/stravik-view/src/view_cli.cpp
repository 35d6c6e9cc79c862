/*
 * Turns the process arguments into a ViewCli, or into the exit the parser asks for. The listen
 * address and the cache size are bound to CLI11 as text, checked by validators during the parse
 * and converted only once it has succeeded. The listen validator and the conversion both call
 * parse_listen, so a value that passes the first cannot fail the second.
 */
#include "view_cli.hpp"

#include <algorithm>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "marrowvale/common/version.hpp"

namespace marrowvale::view {

namespace {

constexpr const char* kAbout = "Serve a baked directory and its terrain as a map in the web browser";

constexpr const char* kDatDirHelp =
    "Directory with the three archives the bake was made from; their SHA-256 must match the bake's manifest";
constexpr const char* kBakedHelp = "Directory written by `stravik`: placement files and `bake-source.sha256`";
constexpr const char* kListenHelp =
    "Address and port to listen on (`[::1]:8080` for IPv6); port 0 picks a free one. Loopback by default";
constexpr const char* kCacheMibHelp = "Memory kept for drawn tiles and read landblocks, in MiB (0 to 65536)";
constexpr const char* kVerboseHelp = "Log one line per request (method, path, status, milliseconds) to stderr";

// A character filter only: the colon admits IPv6 groups and the percent sign a zone such as
// `fe80::1%eth0`, while spaces, slashes and brackets are refused.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '%' || c == '_';
}

}  // namespace

// The port is a parameter because the stored one may be 0. A colon in the host marks IPv6, whose
// brackets parse_listen took off.
std::string ListenAddress::text(std::uint16_t actual_port) const {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, actual_port);
  return fmt::format("{}:{}", host, actual_port);
}

std::optional<ListenAddress> parse_listen(std::string_view text) {
  // The last colon separates the port, so `[::1]:8080` splits into `[::1]` and `8080`.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const auto port = parse_decimal(text.substr(colon + 1), 0, 65535);
  if (!port) return std::nullopt;
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    // The host starts with one bracket and ends with the other, so it has at least two characters
    // and the subtraction cannot wrap.
    host = host.substr(1, host.size() - 2);
    // Brackets are for IPv6 alone: `[localhost]:80` and `[]:80` both end here.
    if (host.find(':') == std::string_view::npos) return std::nullopt;
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets, or its last group reads as the port
  }
  // An empty host, as in `:8080`, is refused rather than taken to mean every interface.
  if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) return std::nullopt;
  return ListenAddress{std::string(host), static_cast<std::uint16_t>(*port)};
}

std::expected<ViewCli, ParserExit> parse_view_cli(const std::vector<std::string>& args) {
  ViewCli cli;
  std::string dat_dir;
  std::string baked;
  // The defaults are written as text so that the help can show them and the conversion below
  // treats them like typed values.
  std::string listen = cli.listen.text(cli.listen.port);
  std::string cache_mib = std::to_string(cli.cache_mib);

  CLI::App app(kAbout, "stravik-view");
  app.set_version_flag("-V,--version", fmt::format("stravik-view {}", kVersion));
  app.add_option("--dat-dir", dat_dir, kDatDirHelp)->type_name("<PATH>")->required();
  app.add_option("--baked", baked, kBakedHelp)->type_name("<DIR>")->required();
  app.add_option("--listen", listen, kListenHelp)
      ->type_name("<ADDR:PORT>")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& value) {
            // CLI11 reads an empty string as accepted and any other as the error message.
            if (parse_listen(value)) return std::string();
            return fmt::format("invalid value `{}`: expected ADDR:PORT with a decimal port from 0 to 65535", value);
          },
          ""));
  app.add_option("--cache-mib", cache_mib, kCacheMibHelp)
      ->type_name("<N>")
      ->capture_default_str()
      ->check(decimal_in(0, kMaxCacheMib));
  app.add_flag("--verbose", cli.verbose, kVerboseHelp)->disable_flag_override();

  if (auto exit = parse_command_line(app, args)) return std::unexpected(std::move(*exit));
  cli.dat_dir = std::move(dat_dir);
  cli.baked = std::move(baked);
  // Both dereferences rely on the checks above having used the same bounds; an option left out
  // still holds its default text, which parses.
  cli.listen = *parse_listen(listen);
  cli.cache_mib = *parse_decimal(cache_mib, 0, kMaxCacheMib);
  return cli;
}

}  // namespace marrowvale::view
