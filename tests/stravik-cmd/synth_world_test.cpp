// The synthetic world generator (tools/synth-world): same arguments, same bytes; and the world it
// writes passes the pre-flight and bakes in both modes.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stravik-cmd/test_support.hpp"

extern char** environ;

namespace marrowvale {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The generator is built next to the command: <build>/apps/stravik/stravik and
// <build>/tools/synth-world/synth-world.
fs::path synth_world_bin() {
  return fs::path(STRAVIK_BIN).parent_path().parent_path().parent_path() / "tools" / "synth-world" / "synth-world";
}

// Runs the generator with its standard output discarded and its standard error to `err_path`;
// returns the exit status.
int run_synth_world(const Args& args, const std::string& err_path = "/dev/null") {
  std::vector<std::string> text{synth_world_bin().string()};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

constexpr const char* kArchives[] = {"client_portal.dat", "client_cell_1.dat", "client_local_English.dat"};
// Nine landblocks in a square plus one on the world's far edge.
constexpr const char* kLandblocks = "0x1010..0x1212,0xFE00";

class SynthWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(synth_world_bin())) << "build the synth-world target first: " << synth_world_bin();
  }
  fs::path generate(const std::string& name, const std::string& seed, const std::string& density = "dense") {
    const fs::path out = dir_ / name;
    EXPECT_EQ(
        run_synth_world({"--out", out.string(), "--seed", seed, "--landblocks", kLandblocks, "--density", density}), 0);
    return out;
  }
  // Placement lines of a bake of the nine square landblocks of `world`.
  std::size_t placements(const fs::path& world, const std::string& mode) {
    const fs::path out = dir_ / (world.filename().string() + "-" + mode);
    const auto run = test::run_stravik(
        {"--dat-dir", world.string(), "--landblocks", "0x1010..0x1212", "--out", out.string(), "--mode", mode});
    EXPECT_EQ(run.status, 0) << mode << ": " << run.err;
    std::size_t lines = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      if (entry.path().extension() != ".jsonl") continue;
      const std::string text = test::slurp(entry.path());
      lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    return lines;
  }
  test::TempDir dir_;
};

TEST_F(SynthWorld, SameArgumentsGiveTheSameBytesAndAnotherSeedAnotherWorld) {
  const fs::path a = generate("a", "7");
  const fs::path b = generate("b", "7");
  const fs::path c = generate("c", "8");
  for (const char* name : kArchives) {
    const std::string bytes = test::slurp(a / name);
    ASSERT_GT(bytes.size(), 0x1A0u) << name;
    EXPECT_TRUE(bytes == test::slurp(b / name)) << name << " differs between two runs with seed 7";
    EXPECT_FALSE(bytes == test::slurp(c / name)) << name << " is the same for seeds 7 and 8";
  }
}

TEST_F(SynthWorld, RefusesLandblocksOutsideTheWorldAndMalformedSelections) {
  for (const char* selection : {"0x10FF", "0xFF10", "0x1010..0x12FF", "0x1212..0x1010", "zz", "0x10000"}) {
    EXPECT_EQ(run_synth_world({"--out", (dir_ / "bad").string(), "--seed", "1", "--landblocks", selection}), 2)
        << selection;
  }
  EXPECT_FALSE(fs::exists(dir_ / "bad"));
}

TEST_F(SynthWorld, UsageErrorsExitWithTwoAndHelpAndVersionWithZero) {
  const std::string out = (dir_ / "bad").string();
  const struct {
    Args args;
    int status;
  } cases[] = {
      {{"--seed", "1"}, 2},
      {{"--out", out}, 2},
      {{"--out", out, "--seed", "1", "--size", "huge"}, 2},
      {{"--out", out, "--seed", "1", "--density", "thick"}, 2},
      {{"--out", out, "--seed", "x"}, 2},
      // Integers are plain decimals, as in the other commands.
      {{"--out", out, "--seed", "-1"}, 2},
      {{"--out", out, "--seed", "0x10"}, 2},
      {{"--out", out, "--seed", "18446744073709551616"}, 2},
      {{"--out", out, "--seed", "1", "--bogus"}, 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_synth_world(c.args), c.status) << ::testing::PrintToString(c.args);
  }
  EXPECT_FALSE(fs::exists(dir_ / "bad"));
}

// The bake's selection grammar, commas as well, and errors in the form of the other commands.
TEST_F(SynthWorld, ReadsTheBakesSelectionAndSpeaksLikeItsSiblings) {
  std::ofstream(dir_ / "list.txt") << "0x1010\n# comment\n0x1011\n";
  const std::string err = (dir_ / "err.txt").string();
  const struct {
    std::string selection;
    int status;
    std::string err_start;
  } cases[] = {
      {"@" + (dir_ / "list.txt").string() + ",0x1212", 2, "error: --landblocks: "},
      {"0x1212,@" + (dir_ / "list.txt").string(), 0, ""},
      {"@" + (dir_ / "none.txt").string(), 2, "error: --landblocks: "},
      {"0x10FF", 2, "error: --landblocks: landblock 0x10FF lies outside the world (x and y run from 0x00 to 0xFE)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    fs::remove_all(dir_ / "w");
    EXPECT_EQ(run_synth_world({"--out", (dir_ / "w").string(), "--seed", "18446744073709551615", "--landblocks",
                               c.selection},
                              err),
              c.status);
    EXPECT_TRUE(test::slurp(err).starts_with(c.err_start)) << test::slurp(err);
  }
  std::ofstream(dir_ / "plain") << "";
  EXPECT_EQ(run_synth_world({"--out", (dir_ / "plain" / "w").string(), "--seed", "1", "--landblocks", "0x1010"}, err),
            1);
  EXPECT_TRUE(test::slurp(err).starts_with("Error: create --out `" + (dir_ / "plain" / "w").string() + "`\n\nCaused by:\n    "))
      << test::slurp(err);
}

TEST_F(SynthWorld, PassesThePreflightAndBakesInBothModes) {
  const fs::path world = generate("world", "1");
  for (const char* mode : {"ace-compat", "strict"}) {
    const fs::path out = dir_ / mode;
    const auto run = test::run_stravik(
        {"--dat-dir", world.string(), "--landblocks", "0x1010..0x1212", "--out", out.string(), "--mode", mode});
    ASSERT_EQ(run.status, 0) << mode << ": " << run.err;
    EXPECT_NE(test::slurp(out / "bake-source.sha256").find("landblocks\t9 baked, 0 skipped\n"), std::string::npos);
    std::size_t placements = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      if (entry.path().extension() == ".jsonl") placements += fs::file_size(entry.path());
    }
    EXPECT_GT(placements, 0u) << mode;
  }
}

// The sparse world is the same land under thinner scenery: only the portal archive, where the
// scenes live, differs; a bake places about half as much, and the strict mode's slope test turns
// away a good share more than it does in the full world.
TEST_F(SynthWorld, SparseDensityThinsTheScenesOnTheSameLand) {
  const fs::path dense = generate("dense", "1");
  const fs::path sparse = generate("sparse", "1", "sparse");
  EXPECT_FALSE(test::slurp(dense / kArchives[0]) == test::slurp(sparse / kArchives[0]));
  EXPECT_TRUE(test::slurp(dense / kArchives[1]) == test::slurp(sparse / kArchives[1]));
  EXPECT_TRUE(test::slurp(dense / kArchives[2]) == test::slurp(sparse / kArchives[2]));

  const double dense_ace = static_cast<double>(placements(dense, "ace-compat"));
  const double dense_strict = static_cast<double>(placements(dense, "strict"));
  const double sparse_ace = static_cast<double>(placements(sparse, "ace-compat"));
  const double sparse_strict = static_cast<double>(placements(sparse, "strict"));
  ASSERT_GT(dense_ace, 0.0);
  EXPECT_GT(sparse_ace / dense_ace, 0.3);
  EXPECT_LT(sparse_ace / dense_ace, 0.7);
  EXPECT_LT(sparse_strict / sparse_ace, dense_strict / dense_ace - 0.1);
}

}  // namespace
}  // namespace marrowvale
