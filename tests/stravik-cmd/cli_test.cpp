/*
 * Checks the command line parser as a function from arguments to either the parsed options or an
 * early exit. Help and version travel the same error path as usage mistakes, but with status 0 and
 * their text in `out`; mistakes have status 2 and text in `err`. Tests can therefore compare
 * complete output without starting a process. Values other than the throttle come back as the text
 * given, so the expectations here are mostly strings.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "marrowvale/common/version.hpp"

namespace marrowvale {
namespace {

using Args = std::vector<std::string>;

// Shared by the error and help tests, so a change to the usage line is made once.
constexpr const char* kUsage =
    "Usage: marrowvale-tools [OPTIONS] --dat-dir <PATH> --landblocks <LB_SPEC> --out <DIR>\n";

// Members follow the order of the initializers in the table below: arguments first, then each
// expected option.
struct Parsed {
  Args args;
  std::string dat_dir, landblocks, region_did, out;
  std::uint64_t throttle_ms;
  bool verbose;
  std::string mode;
};

TEST(ParseCli, FillsEveryFieldAndKeepsTextualDefaultsAsText) {
  // Between them the rows cover "--name value" and "--name=value", options in different orders,
  // and defaults. Text is not trimmed or checked: the spaces around the range stay, and
  // "ACE-COMPAT" keeps its capitals. The throttle is decimal up to 2^64 - 1, and a leading zero
  // does not mean octal, so "010" is 10.
  const Parsed cases[] = {
      {{"--dat-dir", "d", "--landblocks", "0xA9B4", "--out", "o"}, "d", "0xA9B4", "0x13000000", "o", 0, false,
       "ace-compat"},
      {{"--dat-dir=/dats", "--landblocks= 0xA9B4..0xA9B6 ", "--region-did=13000000", "--out=out dir",
        "--throttle-ms=18446744073709551615", "--verbose", "--mode=strict"},
       "/dats", " 0xA9B4..0xA9B6 ", "13000000", "out dir", 18446744073709551615u, true, "strict"},
      {{"--out", "o", "--mode", "ACE-COMPAT", "--throttle-ms", "010", "--landblocks", "@list", "--dat-dir", "d"},
       "d", "@list", "0x13000000", "o", 10, false, "ACE-COMPAT"},
      // An empty "--name=" value is a value; it must not swallow the next option.
      {{"--dat-dir=", "--landblocks=", "--out", "o", "--region-did=", "--mode="}, "", "", "", "o", 0, false, ""},
      {{"--dat-dir", "d", "--landblocks", "", "--out", "o", "--throttle-ms", "0"}, "d", "", "0x13000000", "o", 0,
       false, "ace-compat"},
  };
  for (const auto& c : cases) {
    auto cli = parse_cli(c.args);
    ASSERT_TRUE(cli.has_value()) << c.args[0] << ": " << cli.error().err;
    EXPECT_EQ(cli->dat_dir, c.dat_dir);
    EXPECT_EQ(cli->landblocks, c.landblocks);
    EXPECT_EQ(cli->region_did, c.region_did);
    EXPECT_EQ(cli->out, c.out);
    EXPECT_EQ(cli->throttle_ms, c.throttle_ms);
    EXPECT_EQ(cli->verbose, c.verbose);
    EXPECT_EQ(cli->mode, c.mode);
  }
}

TEST(ParseCli, MissingRequiredOptionsAreAllNamedWithTheirValueNames) {
  // An option that was given is left out of the list, and the others keep a fixed order whatever
  // the order of the arguments.
  const std::pair<Args, std::string> cases[] = {
      {{}, "  --dat-dir <PATH>\n  --landblocks <LB_SPEC>\n  --out <DIR>\n"},
      {{"--landblocks", "0x1", "--verbose"}, "  --dat-dir <PATH>\n  --out <DIR>\n"},
      {{"--dat-dir", "d", "--landblocks", "0x1"}, "  --out <DIR>\n"},
  };
  for (const auto& [args, missing] : cases) {
    auto cli = parse_cli(args);
    ASSERT_FALSE(cli.has_value());
    EXPECT_EQ(cli.error().status, 2);
    EXPECT_EQ(cli.error().out, "");
    // The entire text is compared: the list, a blank line, the usage line and the pointer to
    // --help.
    EXPECT_EQ(cli.error().err, "error: the following required options were not provided:\n" + missing + "\n" +
                                   kUsage + "\nRun with --help for more information.\n");
  }
}

TEST(ParseCli, OtherUsageErrorsExitWithTwoAndShowTheUsage) {
  // The base alone is a complete command line, so any failure comes from the arguments appended to
  // it.
  const Args base{"--dat-dir", "d", "--landblocks", "0x1", "--out", "o"};
  // The throttle takes digits only: no sign, space, fraction, exponent or hex prefix, and not an
  // empty string. 18446744073709551616 is 2^64, one more than fits. As the last argument, a bare
  // "--throttle-ms" has no value to take. Giving --mode twice fails even when both values agree.
  const std::pair<Args, std::string> cases[] = {
      {{"--throttle-ms", "-1"}, "--throttle-ms"},
      {{"--throttle-ms", "1.5"}, "--throttle-ms"},
      {{"--throttle-ms", "0x10"}, "--throttle-ms"},
      {{"--throttle-ms", "1e3"}, "--throttle-ms"},
      {{"--throttle-ms", "+1"}, "--throttle-ms"},
      {{"--throttle-ms", " 1"}, "--throttle-ms"},
      {{"--throttle-ms", ""}, "--throttle-ms"},
      {{"--throttle-ms="}, "--throttle-ms"},
      {{"--throttle-ms", "18446744073709551616"}, "--throttle-ms"},
      {{"--throttle-ms", "99999999999999999999999"}, "--throttle-ms"},
      {{"--throttle-ms"}, "--throttle-ms"},
      {{"--bogus"}, "--bogus"},
      {{"extra"}, "extra"},
      {{"-v"}, "-v"},
      {{"--verbose=false"}, "verbose"},
      {{"--mode", "strict", "--mode", "strict"}, "--mode"},
  };
  for (const auto& [extra, needle] : cases) {
    Args args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    auto cli = parse_cli(args);
    ASSERT_FALSE(cli.has_value()) << extra[0];
    EXPECT_EQ(cli.error().status, 2) << extra[0];
    EXPECT_EQ(cli.error().out, "");
    const std::string& err = cli.error().err;
    EXPECT_TRUE(err.starts_with("error: ")) << err;
    // The needle for "--verbose=false" has no dashes because that message names the flag without
    // them.
    EXPECT_NE(err.find(needle), std::string::npos) << err;
    EXPECT_NE(err.find(kUsage), std::string::npos) << err;
  }
}

// --verbose takes no value: every "=" form is the same usage error, an empty or a "true" one too.
TEST(ParseCli, VerboseRefusesEveryValue) {
  const std::string refused = "error: verbose was given a disallowed flag override\n\n" + std::string(kUsage) +
                              "\nRun with --help for more information.\n";
  // An empty optional stands for a refusal, which keeps it apart from an accepted command line
  // with verbose off.
  constexpr std::optional<bool> kRefused;
  // Repeating the bare flag is fine, unlike repeating an option that takes a value. After "--mode"
  // the text "--verbose=true" is consumed as the mode, so the flag stays off. In the last row the
  // refused value is reported rather than the unknown option after it.
  const std::pair<Args, std::optional<bool>> cases[] = {
      {{"--verbose"}, true},
      {{}, false},
      {{"--verbose", "--verbose"}, true},
      {{"--mode", "--verbose=true"}, false},  // in a value's place it is the value
      {{"--verbose="}, kRefused},
      {{"--verbose=true"}, kRefused},
      {{"--verbose={}"}, kRefused},
      {{"--verbose=1"}, kRefused},
      {{"--verbose=yes"}, kRefused},
      {{"--verbose=false"}, kRefused},
      {{"--verbose=0"}, kRefused},
      {{"--verbose", "--verbose=true"}, kRefused},
      {{"--verbose=true", "--bogus"}, kRefused},
  };
  for (const auto& [extra, verbose] : cases) {
    Args args{"--dat-dir", "d", "--out", "o", "--landblocks", "0x1"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Labels the row by its last argument, since a row may have none.
    const std::string shown = extra.empty() ? "(none)" : extra.back();
    auto cli = parse_cli(args);
    // Tests whether a result is expected, not whether it is true; a row expecting false also goes
    // this way.
    if (verbose) {
      ASSERT_TRUE(cli.has_value()) << shown << ": " << cli.error().err;
      EXPECT_EQ(cli->verbose, *verbose) << shown;
      continue;
    }
    ASSERT_FALSE(cli.has_value()) << shown;
    EXPECT_EQ(cli.error().status, 2) << shown;
    EXPECT_EQ(cli.error().out, "") << shown;
    EXPECT_EQ(cli.error().err, refused) << shown;
  }
}

TEST(ParseCli, ThrottleErrorNamesTheValueAndTheAcceptedRange) {
  // 0x10 is a natural slip, as landblocks and the region are written in hex, so the message has to
  // spell out that decimal is wanted.
  auto cli = parse_cli({"--dat-dir", "d", "--landblocks", "0x1", "--out", "o", "--throttle-ms", "0x10"});
  ASSERT_FALSE(cli.has_value());
  // Only the start is compared; the usage text follows it.
  EXPECT_TRUE(cli.error().err.starts_with(
      "error: --throttle-ms: invalid value `0x10`: expected a decimal integer from 0 to 18446744073709551615\n"))
      << cli.error().err;
}

TEST(ParseCli, VersionGoesToStandardOutput) {
  // The last row leaves out --dat-dir and --out, so the version request must win over the check
  // for required options.
  for (const Args& args : {Args{"--version"}, Args{"-V"}, Args{"--landblocks", "x", "--version"}}) {
    auto cli = parse_cli(args);
    ASSERT_FALSE(cli.has_value());
    EXPECT_EQ(cli.error().status, 0);
    // The version macro is a string literal, joined to its neighbours at compile time.
    EXPECT_EQ(cli.error().out, "marrowvale-tools " MARROWVALE_VERSION_STRING "\n");
    EXPECT_EQ(cli.error().err, "");
  }
}

TEST(ParseCli, HelpShowsEveryOptionWithValueNameDefaultAndText) {
  for (const Args& args : {Args{"--help"}, Args{"-h"}}) {
    auto cli = parse_cli(args);
    ASSERT_FALSE(cli.has_value());
    EXPECT_EQ(cli.error().status, 0);
    EXPECT_EQ(cli.error().err, "");
    const std::string& help = cli.error().out;
    // Each entry is searched for separately, so the order and indentation of the help are left
    // open. Descriptions ending in a newline must also end their line there, and none of them may
    // be wrapped in the middle. The space after "--verbose" shows that no "=" default is attached
    // to it.
    const char* expected[] = {
        "Bake AC procedural scenery to explicit per-LB JSONL placement lists (Phase B.3)\n",
        kUsage,
        "--dat-dir <PATH> REQUIRED",
        "--landblocks <LB_SPEC> REQUIRED",
        "--region-did <DID>=0x13000000",
        "--out <DIR> REQUIRED",
        "--throttle-ms <THROTTLE_MS>=0",
        "--verbose ",
        "--mode <MODE>=ace-compat",
        "Directory containing the three retail base DATs: `client_portal.dat`, `client_cell_1.dat`, "
        "`client_local_English.dat`. MUST be retail-clean — the pre-flight rejects sibling `custom_textures/` / "
        "`iter-*/` / `*.wbproj` and any modder-allocated record IDs\n",
        "Landblock spec. One of: - hex LB id: `0xA9B4` - inclusive range: `0xA3AE..0xAFBA` (row-major over "
        "256-cell grid) - file list: `@<path>` reads one hex id per line\n",
        "Region DID. Defaults to `0x13000000` (Dereth). ",
        "Output directory. Created if missing. Will contain one `<lbHex>.scenery.jsonl` per landblock plus a "
        "`bake-source.sha256` sidecar\n",
        "Per-LB sleep in milliseconds. Default 0 (no throttling). Useful for sharing CPU on long bakes\n",
        "Emit progress logs (INFO level) to stderr. Without this flag only WARN + ERROR surface\n",
        "Bake mode. `ace-compat` (default) replays the reference server's scenery loader bit-for-bit — "
        "triangle-plane Z + no slope check — for 1:1 client/server agreement with servers built on it. `strict` "
        "is the renderer-friendly variant: bilinear Z (matches `marrowvale-world`'s player physics) and slope "
        "rejection ON. The mode appears in `bake-source.sha256` so downstream consumers can refuse a mode they "
        "don't expect\n",
    };
    // Prints the missing piece and then the full help, so a changed wording can be found by
    // comparing them.
    for (const char* text : expected) EXPECT_NE(help.find(text), std::string::npos) << text << "\n---\n" << help;
  }
}

}  // namespace
}  // namespace marrowvale
