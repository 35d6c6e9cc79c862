/*
 * Exercises start-up in process: turning command-line options into a run configuration, formatting
 * the banner and creating the output directory. Failures are compared as whole error chains,
 * outermost message first, so both the wording and the nesting are fixed. Tests that touch the
 * disk work below a TempDir, which removes their directories when it goes out of scope.
 */
#include "startup.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stravik-cmd/test_support.hpp"

namespace marrowvale {
namespace {

namespace fs = std::filesystem;
using Chain = std::vector<std::string>;

// Supplies usable values for the options a case does not care about; each test then overwrites the
// fields it varies.
Cli cli_for(const fs::path& out) {
  Cli cli;
  cli.dat_dir = "dats";
  cli.landblocks = "0xA9B4";
  cli.out = out;
  return cli;
}

struct BadStart {
  std::string region_did, landblocks, mode;
  Chain chain;
};

// The order shows in rows with several bad values: the first has all three wrong and reports the
// region alone, the fourth has a good region and reports the landblock, not the mode. `1000000000`
// is read as hex, so it is 2^36 and does not fit in 32 bits.
TEST(PrepareRun, ChecksRegionThenLandblocksThenModeAndCreatesNothingOnFailure) {
  const BadStart cases[] = {
      {"0X0x1F", "0x10000", "ACE-COMPAT", {"parse hex u32 `0X0x1F`", "invalid digit found in string"}},
      {"1000000000", "0xA9B4", "strict", {"parse hex u32 `1000000000`", "number too large to fit in target type"}},
      {"", "0xA9B4", "strict", {"parse hex u32 ``", "cannot parse integer from empty string"}},
      {"0x13000000", "0x10000", "ACE-COMPAT",
       {"landblock id `0x10000` is wider than 16 bits", "out of range integral type conversion attempted"}},
      {"0x13000000", "0xA9B4", "ACE-COMPAT",
       {"--mode parse error: unknown BakeMode `ACE-COMPAT` (expected `ace-compat` or `strict`)"}},
      {"0x13000000", "0xA9B4", " strict",
       {"--mode parse error: unknown BakeMode ` strict` (expected `ace-compat` or `strict`)"}},
  };
  // One directory serves all rows, because no row may leave `out` behind.
  test::TempDir dir;
  for (const auto& c : cases) {
    Cli cli = cli_for(dir / "out");
    cli.region_did = c.region_did;
    cli.landblocks = c.landblocks;
    cli.mode = c.mode;
    auto config = prepare_run(cli);
    ASSERT_FALSE(config.has_value()) << c.mode;
    EXPECT_EQ(config.error().chain(), c.chain);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

struct GoodStart {
  std::string region_did, landblocks, mode;
  std::uint32_t region;
  std::vector<std::uint16_t> ids;
  BakeMode bake_mode;
};

// Hex needs no prefix: `13000000` gives 0x13000000. Ranges include both ends, and an empty list
// file is a success with no ids.
TEST(PrepareRun, HandsTheTypedOptionsOnAndCreatesTheOutputDirectory) {
  const GoodStart cases[] = {
      {"0x13000000", "0xA9B4", "ace-compat", 0x13000000, {0xA9B4}, BakeMode::AceCompat},
      {"13000000", "@/dev/null", "ace_compat", 0x13000000, {}, BakeMode::AceCompat},
      {" 0X13000000 ", "A9B4 .. A9B5", "acecompat", 0x13000000, {0xA9B4, 0xA9B5}, BakeMode::AceCompat},
      {"0x0", "0x0001", "strict", 0, {0x0001}, BakeMode::Strict},
  };
  for (const auto& c : cases) {
    // A fresh directory per row, or the final check could pass on what an earlier row created.
    test::TempDir dir;
    Cli cli = cli_for(dir / "a" / "b" / "out");
    cli.region_did = c.region_did;
    cli.landblocks = c.landblocks;
    cli.mode = c.mode;
    cli.throttle_ms = 25;
    cli.verbose = true;
    auto config = prepare_run(cli);
    ASSERT_TRUE(config.has_value()) << config.error().report();
    EXPECT_EQ(config->dat_dir, "dats");
    EXPECT_EQ(config->landblocks, c.ids);
    EXPECT_EQ(config->region_did, c.region);
    EXPECT_EQ(config->out, dir / "a" / "b" / "out");
    EXPECT_EQ(config->throttle_ms, 25u);
    EXPECT_TRUE(config->log_progress);
    EXPECT_EQ(config->mode, c.bake_mode);
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "out"));
  }
}

// The landblock text is echoed untouched, so its trailing space yields two spaces before `(3
// LBs)`, while the count comes from the parsed ids. The region is padded to eight digits: 0x13
// prints as 0x00000013.
TEST(RunBanner, ShowsThePassedTextsAndTheResolvedValues) {
  RunConfig config;
  config.dat_dir = "/data/dats";
  config.landblocks = {0xA9B4, 0xA9B5, 0xA9B6};
  config.region_did = 0x13;
  config.out = "out dir";
  config.mode = BakeMode::Strict;
  EXPECT_EQ(run_banner(config, " 0xA9B4..0xA9B6 "),
            "stravik: --dat-dir=/data/dats --landblocks= 0xA9B4..0xA9B6  (3 LBs) --region-did=0x00000013 "
            "--mode=strict --out=out dir");
  config.landblocks.clear();
  config.mode = BakeMode::AceCompat;
  config.region_did = 0x13000000;
  EXPECT_EQ(run_banner(config, "@ids.txt"),
            "stravik: --dat-dir=/data/dats --landblocks=@ids.txt (0 LBs) --region-did=0x13000000 "
            "--mode=ace-compat --out=out dir");
}

TEST(CreateOutDir, MakesParentsAndAcceptsExistingDirectories) {
  test::TempDir dir;
  const fs::path cases[] = {
      dir.path(),
      dir / "new",
      dir / "x" / "y" / "z",
      dir / "x" / "y" / "z",
      dir / "t" / "u" / "",
      dir / "x" / "." / "w",
  };
  // Row order matters: the repeated `x/y/z` finds its directory already made.
  for (const auto& out : cases) {
    auto created = create_out_dir(out);
    ASSERT_TRUE(created.has_value()) << out << ": " << created.error().report();
    EXPECT_TRUE(fs::is_directory(out)) << out;
  }
}

TEST(CreateOutDir, NewDirectoriesGetAllPermissionsLessTheUmask) {
  test::TempDir dir;
  // The umask belongs to the whole process, so it is restored before any assertion can leave the
  // test. 0777 less 027 is 0750.
  const mode_t old = ::umask(027);
  auto created = create_out_dir(dir / "p" / "q");
  ::umask(old);
  ASSERT_TRUE(created.has_value());
  for (const auto& made : {dir / "p", dir / "p" / "q"}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a stray one fails too.
    EXPECT_EQ(st.st_mode & 07777, 0750u) << made;
  }
}

// The message names the full path asked for, even when a parent is what failed. The numbers are
// Linux errno values.
TEST(CreateOutDir, FailuresCarryTheOperatingSystemError) {
  test::TempDir dir;
  const auto file = dir.write("file", "x");
  const std::string below = (file / "out").string();
  const std::string deeper = (file / "a" / "b").string();
  const std::pair<fs::path, Chain> cases[] = {
      {below, {"create --out `" + below + "`", "Not a directory (os error 20)"}},
      {deeper, {"create --out `" + deeper + "`", "Not a directory (os error 20)"}},
      {file, {"create --out `" + file.string() + "`", "File exists (os error 17)"}},
      {"", {"create --out ``", "No such file or directory (os error 2)"}},
  };
  for (const auto& [out, chain] : cases) {
    auto created = create_out_dir(out, "--out");
    ASSERT_FALSE(created.has_value()) << out;
    EXPECT_EQ(created.error().chain(), chain);
  }
}

}  // namespace
}  // namespace marrowvale
