// The synthetic world generator (tools/synth-world): same arguments, same bytes; and the world it
// writes passes the pre-flight and bakes in both modes.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "marrowvale/common/sha256.hpp"
#include "marrowvale/dat/database.hpp"
#include "marrowvale/dat/gfx_obj.hpp"
#include "marrowvale/dat/setup_model.hpp"
#include "marrowvale/world/world.hpp"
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

// Worlds written before shaped models existed: without --shaped-models, the same bytes still.
TEST_F(SynthWorld, WithoutShapedModelsTheArchivesKeepTheirDigests) {
  const struct {
    Args args;
    std::array<const char*, 3> sha256;  // in the order of kArchives
  } cases[] = {
      {{"--seed", "7", "--landblocks", kLandblocks},
       {"a4845f56a909697da4646f3c828ea348bd7aec02109d31a11616ed9fd117cbf4",
        "82e2aac8cce365194fbd4b66c84229f605aa70b5792b8e928a2e5c2c6cd3ce13",
        "fba88d38c7b71d058ee5b4d5e040fd59ce5f9baffed0dbe8f438d1f0cb497310"}},
      {{"--seed", "3", "--landblocks", "0x3030..0x3131", "--density", "sparse"},
       {"9a9d80af7334e1fb620bc9ed108ededb756410c2698811a73ed9f5e498b0b0ad",
        "877e2e01875b616aa0d00600a4c08d517b92b7546ed84a4f8f22bd96f9c98394",
        "2280396580621a99930b5e8510c1438588898447a14a18beb33f238a610e80e3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fs::remove_all(dir_ / "w");
    Args args{"--out", (dir_ / "w").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(run_synth_world(args), 0);
    for (std::size_t i = 0; i < std::size(kArchives); ++i) {
      EXPECT_EQ(sha256_file(dir_ / "w" / kArchives[i]).value_or("unreadable"), c.sha256[i]) << kArchives[i];
    }
  }
}

// ---- shaped models

float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 minus(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <class Record>
Record read_record(const DatDatabase& portal, std::uint32_t id) {
  auto bytes = portal.get_file(id);
  EXPECT_TRUE(bytes.has_value()) << std::hex << id;
  if (!bytes) return {};
  Cursor c(*bytes);
  auto record = Record::unpack(c);
  EXPECT_TRUE(record.has_value()) << std::hex << id;
  return record ? std::move(*record) : Record{};
}

// Every face of every graphics object is drawable as its fan: flat, one-sided, on a surface of
// the object's list, wound counter-clockwise seen from outside (its fan's normal points away from
// the solid's centre, each object being one convex solid) and carrying that normal, of unit
// length, at every corner. Counts the objects that have faces in `solids`.
void check_solids(const DatDatabase& portal, int& solids) {
  for (const DatFileEntry& entry : portal.entries()) {
    if (entry.id >> 24 != 0x01) continue;
    const auto g = read_record<GfxObj>(portal, entry.id);
    if (g.drawing_polygons.empty()) continue;
    ++solids;
    SCOPED_TRACE(::testing::Message() << "graphics object 0x" << std::hex << entry.id);
    EXPECT_TRUE(g.drawing_bsp.has_value());
    EXPECT_GE(g.leading_ids.size(), 1u);
    Vector3 centre{};
    for (const auto& [id, v] : g.vertex_array.vertices) centre = {centre.x + v.origin.x, centre.y + v.origin.y, centre.z + v.origin.z};
    const auto n = static_cast<float>(g.vertex_array.vertices.size());
    centre = {centre.x / n, centre.y / n, centre.z / n};
    for (const auto& [pid, p] : g.drawing_polygons) {
      SCOPED_TRACE(::testing::Message() << "polygon " << pid);
      EXPECT_EQ(p.side_mode, 0);
      EXPECT_LT(p.index_a, g.leading_ids.size());
      ASSERT_GE(p.vertex_ids.size(), 3u);
      std::vector<Vector3> at;
      for (const std::uint16_t v : p.vertex_ids) {
        ASSERT_TRUE(g.vertex_array.vertices.contains(v));
        at.push_back(g.vertex_array.vertices.at(v).origin);
      }
      Vector3 middle{};
      for (const Vector3& a : at) middle = {middle.x + a.x, middle.y + a.y, middle.z + a.z};
      middle = {middle.x / static_cast<float>(at.size()), middle.y / static_cast<float>(at.size()),
                middle.z / static_cast<float>(at.size())};
      for (std::size_t i = 1; i + 1 < at.size(); ++i) {
        Vector3 fan = cross(minus(at[i], at[0]), minus(at[i + 1], at[0]));
        const float area = std::sqrt(dot(fan, fan));
        ASSERT_GT(area, 1e-4f) << "triangle " << i;
        fan = {fan.x / area, fan.y / area, fan.z / area};
        EXPECT_GT(dot(fan, minus(middle, centre)), 0.0f) << "triangle " << i << " faces inwards";
        for (const std::uint16_t v : p.vertex_ids) {
          const Vector3 stored = g.vertex_array.vertices.at(v).normal;
          EXPECT_NEAR(dot(stored, stored), 1.0f, 1e-5f) << "vertex " << v;
          EXPECT_GT(dot(stored, fan), 0.9999f) << "vertex " << v << ", triangle " << i;
        }
      }
    }
  }
}

// A shaped world can be drawn and judged by eye: it bakes in both modes; its buildings and static
// objects stand exactly on the ground of either mode, at more than one heading; every graphics
// object is a solid of outward faces; every setup the scenes place that is whole (its parts all
// graphics objects with faces) is two parts placed by a resting pose, and the trees among them
// carry their crown above their trunk.
TEST_F(SynthWorld, ShapedModelsAreSolidsStandingOnTheGroundOfBothModes) {
  const fs::path world = dir_ / "shaped";
  ASSERT_EQ(run_synth_world({"--out", world.string(), "--seed", "5", "--landblocks", kLandblocks, "--shaped-models"}), 0);
  auto portal = DatDatabase::open(world / "client_portal.dat");
  ASSERT_TRUE(portal.has_value());
  int solids = 0;
  check_solids(*portal, solids);
  EXPECT_GT(solids, 40);

  std::set<std::uint32_t> placed;
  for (const BakeMode mode : {BakeMode::AceCompat, BakeMode::Strict}) {
    const std::string name{to_string(mode)};
    SCOPED_TRACE(name);
    const fs::path out = dir_ / name;
    const auto run = test::run_stravik(
        {"--dat-dir", world.string(), "--landblocks", "0x1010..0x1212", "--out", out.string(), "--mode", name});
    ASSERT_EQ(run.status, 0) << run.err;

    WorldOptions options;
    options.mode = mode;
    auto w = World::open(world, options);
    ASSERT_TRUE(w.has_value()) << w.error().report();
    std::size_t standing = 0;
    std::set<float> headings;
    for (std::uint8_t x = 0x10; x <= 0x12; ++x) {
      for (std::uint8_t y = 0x10; y <= 0x12; ++y) {
        const std::uint16_t id = landblock_id(x, y);
        auto land = w->landblock(id);
        auto objects = w->objects(id);
        ASSERT_TRUE(land.has_value() && land->has_value() && objects.has_value());
        std::vector<PlacedModel> models = objects->objects;
        for (const Building& b : objects->buildings) models.push_back(b.model);
        for (const PlacedModel& m : models) {
          const Vector3 at = m.frame.origin;
          EXPECT_EQ(at.z, (*land)->ground_height(at.x, at.y))
              << std::hex << "0x" << id << ": model 0x" << m.model_id << std::dec << " at " << at.x << ", " << at.y;
          headings.insert(m.frame.orientation.z);
          ++standing;
        }
        auto placements = w->placements(id);
        ASSERT_TRUE(placements.has_value() && placements->has_value());
        for (const SceneryPlacement& p : **placements) placed.insert(p.obj_id);
      }
    }
    EXPECT_GT(standing, 5u);
    EXPECT_GT(headings.size(), 2u);
  }

  int whole = 0;
  int trees = 0;
  for (const std::uint32_t id : placed) {
    if (id >> 24 != 0x02 || !portal->entries().contains(id)) continue;
    const auto s = read_record<SetupModel>(*portal, id);
    const bool drawable = !s.parts.empty() && std::all_of(s.parts.begin(), s.parts.end(), [&](std::uint32_t part) {
      return part >> 24 == 0x01 && portal->entries().contains(part) &&
             !read_record<GfxObj>(*portal, part).drawing_polygons.empty();
    });
    if (!drawable) continue;
    SCOPED_TRACE(::testing::Message() << "setup 0x" << std::hex << id);
    ++whole;
    EXPECT_EQ(s.parts.size(), 2u);
    ASSERT_TRUE(s.placements.contains(0));
    ASSERT_EQ(s.placements.at(0).frames.size(), s.parts.size());
    if (s.placements.at(0).frames[1].origin.z > 1.0f) ++trees;
  }
  EXPECT_GT(whole, 10);
  EXPECT_GT(trees, 10);
}

}  // namespace
}  // namespace marrowvale
