// The built binary end to end: exit statuses, which stream gets what, the error report and the
// banner. Nothing here depends on what the bake does once start-up has finished.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "marrowvale/common/version.hpp"
#include "stravik-cmd/test_support.hpp"

namespace marrowvale {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using test::run_stravik;

// One command line and what it must produce. Prefix rows pin the start of standard error and leave
// the remaining usage or parser text free.
struct Outcome {
  std::string name;
  Args args;
  int status;
  std::string out;  // exact
  std::string err;  // exact, or a prefix when err_is_prefix
  bool err_is_prefix = false;
};

// Status 2 marks a command line the option parser refuses, status 1 a value that parsed as an
// option but failed during start-up, and 0 an answered `--version`. Failing rows leave standard
// output empty.
TEST(StravikBinary, ExitStatusesAndStreams) {
  test::TempDir dir;
  const auto list = dir.write("ids.txt", "# ids\n0xA9B4\nzz\n");
  const auto file = dir.write("file", "");
  const std::string out = (dir / "out").string();
  const std::string below_file = (file / "out").string();
  // Valid required options except `--landblocks`, which each row using this base adds itself, so
  // the error comes from the value under test.
  const Args base{"--dat-dir", dir.path().string(), "--out", out};
  // Works on a copy of the base, so one row's extra options never reach another.
  const auto with = [&](Args extra) {
    Args args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // In the range row the corners are compared byte by byte: 0xAAB3 is the larger number and 0xAA
  // exceeds 0xA9, but 0xB3 is below 0xB4, so the rectangle is refused.
  const Outcome cases[] = {
      {"no arguments", {}, 2, "",
       "error: the following required options were not provided:\n  --dat-dir <PATH>\n  --landblocks <LB_SPEC>\n"
       "  --out <DIR>\n\nUsage: marrowvale-tools [OPTIONS] --dat-dir <PATH> --landblocks <LB_SPEC> --out <DIR>\n",
       true},
      {"negative throttle", with({"--landblocks", "0x1", "--throttle-ms", "-1"}), 2, "", "error: --throttle-ms: ",
       true},
      {"fractional throttle", with({"--landblocks", "0x1", "--throttle-ms", "1.5"}), 2, "", "error: --throttle-ms: ",
       true},
      {"verbose given true", with({"--landblocks", "0x1", "--verbose=true"}), 2, "",
       "error: verbose was given a disallowed flag override\n\nUsage: marrowvale-tools [OPTIONS] ", true},
      {"verbose given nothing", with({"--landblocks", "0x1", "--verbose="}), 2, "",
       "error: verbose was given a disallowed flag override\n\nUsage: marrowvale-tools [OPTIONS] ", true},
      {"version", {"--version"}, 0, "marrowvale-tools " MARROWVALE_VERSION_STRING "\n", ""},
      {"region too wide", with({"--landblocks", "0x1", "--region-did", "1000000000"}), 1, "",
       "Error: parse hex u32 `1000000000`\n\nCaused by:\n    number too large to fit in target type\n"},
      {"landblock too wide", with({"--landblocks", "0x10000"}), 1, "",
       "Error: landblock id `0x10000` is wider than 16 bits\n\nCaused by:\n"
       "    out of range integral type conversion attempted\n"},
      {"range not dominated", with({"--landblocks", "0xA9B4..0xAAB3"}), 1, "",
       "Error: --landblocks rectangle: hi=(0xAA,0xB3) must dominate lo=(0xA9,0xB4)\n"},
      {"bad list line", with({"--landblocks", "@" + list.string()}), 1, "",
       "Error: landblock list `" + list.string() + "` line 3\n\nCaused by:\n    0: parse hex u32 `zz`\n"
       "    1: invalid digit found in string\n"},
      {"bad mode", with({"--landblocks", "0x1", "--mode", "ACE-COMPAT"}), 1, "",
       "Error: --mode parse error: unknown BakeMode `ACE-COMPAT` (expected `ace-compat` or `strict`)\n"},
      {"out below a file", {"--dat-dir", "d", "--landblocks", "0x1", "--out", below_file}, 1, "",
       "Error: create --out `" + below_file + "`\n\nCaused by:\n    Not a directory (os error 20)\n"},
  };
  for (const auto& c : cases) {
    const auto result = run_stravik(c.args);
    EXPECT_EQ(result.status, c.status) << c.name << "\n" << result.err;
    EXPECT_EQ(result.out, c.out) << c.name;
    if (c.err_is_prefix) {
      EXPECT_TRUE(result.err.starts_with(c.err)) << c.name << "\n" << result.err;
    } else {
      EXPECT_EQ(result.err, c.err) << c.name;
    }
    EXPECT_FALSE(fs::exists(out)) << c.name;  // every failure above comes before the output directory
  }
}

// Help that was asked for is a success and leaves standard error empty, unlike the usage text
// after a bad command line, which goes to standard error with status 2.
TEST(StravikBinary, HelpGoesToStandardOutput) {
  const auto result = run_stravik({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("Usage: marrowvale-tools [OPTIONS] --dat-dir <PATH>"), std::string::npos);
  EXPECT_NE(result.out.find("--region-did <DID>=0x13000000"), std::string::npos);
}

// The line of standard error that carries the banner, or "" when there is none.
std::string banner_line(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    // Searches within the line rather than at its start, because the logger puts a time, level and
    // target before the banner text.
    if (line.find("stravik: --dat-dir=") != std::string::npos) return line;
  }
  return "";
}

// `env` is handed to the child on top of the inherited environment; `coloured` matters only when
// `shown` is true.
struct BannerCase {
  std::string name;
  bool verbose;
  std::vector<std::string> env;
  bool shown;
  bool coloured = false;
};

// A level set for the `stravik` target in the environment beats the flag in both directions:
// `stravik=info` shows the banner without `--verbose`, and `stravik=warn` hides it with the flag.
// A global level alone does not bring it out.
TEST(StravikBinary, BannerFollowsTheVerboseFlagAndTheEnvironmentFilter) {
  const BannerCase cases[] = {
      {"verbose", true, {}, true},
      {"quiet", false, {}, false},
      {"target enabled from the environment", false, {"SPDLOG_LEVEL=stravik=info"}, true},
      {"global level from the environment is overridden", false, {"SPDLOG_LEVEL=info"}, false},
      {"target silenced from the environment", true, {"SPDLOG_LEVEL=debug,stravik=warn"}, false},
      {"colour forced", true, {"STRAVIK_LOG_COLOR=always"}, true, true},
      {"colour refused", true, {"STRAVIK_LOG_COLOR=never"}, true, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // The archive directory exists but is empty. The exit status is deliberately not checked, as
    // it depends on the bake after start-up.
    fs::create_directory(dir / "dats");
    const fs::path out = dir / "new" / "out";
    Args args{"--dat-dir", (dir / "dats").string(), "--landblocks", " 0xA9B4..0xA9B5", "--mode", "ace_compat",
              "--region-did", "13000000", "--out", out.string()};
    if (c.verbose) args.push_back("--verbose");
    const auto result = run_stravik(args, c.env);
    // Holds for hidden banners too: creating the directory does not depend on logging.
    EXPECT_TRUE(fs::is_directory(out)) << c.name;

    const std::string line = banner_line(result.err);
    // A found banner line always contains the marker, so an empty string can only mean there was
    // none.
    ASSERT_EQ(!line.empty(), c.shown) << c.name << "\n" << result.err;
    if (!c.shown) continue;
    // The level is padded to five characters, and the colour reset comes after the padding. With
    // the separator that follows, plain output has two spaces between `INFO` and `stravik`.
    const std::string level = c.coloured ? "\x1b\\[[0-9;]*mINFO \x1b\\[m" : "INFO ";
    // The banner mixes raw and resolved text: the landblocks keep their leading space, while
    // `13000000` becomes 0x13000000 and `ace_compat` becomes `ace-compat`.
    const std::regex expected("\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ " + level +
                              " stravik\\] stravik: --dat-dir=" + (dir / "dats").string() +
                              " --landblocks= 0xA9B4\\.\\.0xA9B5 \\(2 LBs\\) --region-did=0x13000000"
                              " --mode=ace-compat --out=" + out.string());
    EXPECT_TRUE(std::regex_match(line, expected)) << c.name << "\n" << line;
  }
}

// An output path below a regular file makes directory creation fail after the banner has been
// logged, which fixes the order of the two.
TEST(StravikBinary, VerboseFailureAfterTheBannerShowsBannerThenReport) {
  test::TempDir dir;
  const auto file = dir.write("file", "");
  const std::string out = (file / "out").string();
  const auto result = run_stravik({"--dat-dir", "d", "--landblocks", "0x1", "--out", out, "--verbose"});
  EXPECT_EQ(result.status, 1);
  const std::size_t newline = result.err.find('\n');
  // Must stop here when there is no newline: npos + 1 wraps to 0, and the later comparison would
  // take the whole text as the report.
  ASSERT_NE(newline, std::string::npos);
  EXPECT_NE(result.err.substr(0, newline).find("INFO  stravik] stravik: --dat-dir=d"), std::string::npos);
  // Exact equality on the remainder also proves that nothing is logged between banner and report.
  EXPECT_EQ(result.err.substr(newline + 1),
            "Error: create --out `" + out + "`\n\nCaused by:\n    Not a directory (os error 20)\n");
}

}  // namespace
}  // namespace marrowvale
