// The landblock-report example, run as a program over worlds written from known records: every
// option against `stravik`'s own files and the records themselves, `all` whatever the number of
// threads, and each kind of failure as the line a program would branch on.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "support/world.hpp"
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/stravik/bake_mode.hpp"

namespace marrowvale {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the program could not be started or was ended by a signal, which no
// real exit code can equal.
struct Report {
  int status = -1;
  std::string out;
  std::string err;
};

// Output goes to files and not pipes, so a long report cannot block the child while the parent
// waits. Each call overwrites the same two files, so runs sharing a scratch directory must follow
// one another.
Report run_report(const fs::path& scratch, std::vector<std::string> args) {
  args.insert(args.begin(), LANDBLOCK_REPORT_BIN);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change from here until the
  // program has been started.
  for (auto& a : args) argv.push_back(a.data());
  // The argument list has to end in a null pointer, as posix_spawn is given no count.
  argv.push_back(nullptr);
  const std::string out_path = (scratch / "report.out").string();
  const std::string err_path = (scratch / "report.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Report r;
  pid_t pid = 0;
  // The program is started by its path, without a search of PATH, and inherits this process's
  // environment.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read only after waitpid has returned, when the child can write no more.
  r.out = test::read_file(out_path);
  r.err = test::read_file(err_path);
  return r;
}

// A final newline adds no empty line, and empty text gives no lines at all, but blank lines in
// between are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string fixed(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// Pads to eight digits, so 0x2A becomes 0x0000002A.
std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// The position comes first, then the rotation with w ahead of x, y and z.
std::string model_line(const char* what, std::uint32_t id, const Frame& f) {
  return std::string(what) + " " + hex8(id) + " " + fixed(f.origin.x) + " " + fixed(f.origin.y) + " " +
         fixed(f.origin.z) + " " + fixed(f.orientation.w) + " " + fixed(f.orientation.x) + " " +
         fixed(f.orientation.y) + " " + fixed(f.orientation.z);
}

// Bakes one landblock with stravik in the mode under test, so that the report can be held against
// another program's output as well as the records.
class ReportOf : public ::testing::TestWithParam<BakeMode> {
 protected:
  void SetUp() override {
    records_ = test::make_world();
    fs::create_directories(dats_);
    test::write_world(records_, dats_);
    mode_ = std::string(to_string(GetParam()));
    const auto baked = test::run_stravik(scratch_.path(), {"--dat-dir", dats_.string(), "--landblocks", "0xA9B4",
                                                           "--mode", mode_, "--out", (scratch_.path() / "out").string()});
    // A fatal failure here keeps the test body from running, so expected() is not reached without
    // a placement file.
    ASSERT_EQ(baked.status, 0) << baked.err;
  }
  // What the report must print of kWithBuildings with the given options, worked out from the
  // records and from the placement file stravik wrote.
  std::vector<std::string> expected(bool terrain, bool objects) {
    const std::uint16_t lb = test::kWithBuildings;
    std::vector<std::string> placement_lines;
    auto reader = PlacementFileReader::open(scratch_.path() / "out" / placement_file_name(lb));
    EXPECT_TRUE(reader);
    // The loop ends when next() itself tests false or when the value inside it is empty.
    while (auto p = reader->next()) {
      if (!*p) break;
      const SceneryPlacement& s = **p;
      // The same z is expected twice, so the last two numbers of the report's line must agree to
      // six decimals.
      placement_lines.push_back(hex8(s.obj_id) + " " + fixed(s.x) + " " + fixed(s.y) + " " + fixed(s.z) + " " +
                                fixed(s.z));
    }
    const CellLandblock& t = records_.terrain.at(lb);
    unsigned road_cells = 0;
    // Counts over the first 64 of the 81 words in storage order, 9 * vx + vy, so the last one read
    // is vertex (7, 0). The low two bits are the road bits.
    for (unsigned i = 0; i < 64; ++i) road_cells += (t.terrain[i] & 3) != 0 ? 1 : 0;
    // This line needs the number of placements, which is why they are read first although their
    // own lines come last.
    std::vector<std::string> out{"landblock 0xA9B4 mode " + mode_ + " placements " +
                                 std::to_string(placement_lines.size()) + " buildings " +
                                 std::to_string(test::expected_footprints(records_, lb).size()) + " road-cells " +
                                 std::to_string(road_cells)};
    if (terrain) {
      for (unsigned vx = 0; vx < 9; ++vx) {
        for (unsigned vy = 0; vy < 9; ++vy) {
          // One word packs three numbers. 0x1806 gives type 1 from bits 2 to 6, road 2 from the
          // low two bits and scene 3 from the top five, printed in that order.
          const std::uint16_t w = t.terrain[9 * vx + vy];
          out.push_back("vertex " + std::to_string(vx) + " " + std::to_string(vy) + " " +
                        fixed(records_.region.land_height_table[t.height[9 * vx + vy]]) + " " +
                        std::to_string((w >> 2) & 0x1F) + " " + std::to_string(w & 3) + " " + std::to_string(w >> 11));
        }
      }
      for (unsigned cx = 0; cx < 8; ++cx) {
        for (unsigned cy = 0; cy < 8; ++cy) {
          // Cells are numbered across the whole map, eight to a landblock: 0xA9 is 169, so gx runs
          // from 1352 to 1359 here.
          const std::uint32_t gx = 8u * (lb >> 8) + cx;
          const std::uint32_t gy = 8u * (lb & 0xFF) + cy;
          // The products are meant to wrap at 32 bits, which unsigned arithmetic guarantees. Only
          // the top bit of the result decides the cut.
          const std::uint32_t s = gx * gy * 0x0CCAC033u + gx * 0xBDE41C43u + gy * 0x6C1AC587u + 0xAE6470DBu;
          out.push_back("cell " + std::to_string(cx) + " " + std::to_string(cy) +
                        ((s & 0x80000000u) == 0 ? " se-nw" : " sw-ne"));
        }
      }
    }
    if (objects) {
      const LandblockInfo& info = records_.infos.at(lb);
      for (const Stab& o : info.objects) out.push_back(model_line("object", o.id, o.frame));
      for (const BuildInfo& b : info.buildings) out.push_back(model_line("building", b.model_id, b.frame));
    }
    out.insert(out.end(), placement_lines.begin(), placement_lines.end());
    return out;
  }
  // Must stay ahead of dats_, whose initializer calls scratch_.path(); members are initialized in
  // the order they are declared.
  test::ScratchDir scratch_;
  fs::path dats_ = scratch_.path() / "dats";
  test::World records_;
  std::string mode_;
};

TEST_P(ReportOf, EveryOptionAgreesWithTheBakeAndTheRecords) {
  // The two bools repeat in plain form what the flags ask for, as expected() takes no flags.
  struct Options {
    std::vector<std::string> flags;
    bool terrain, objects;
  };
  const Options cases[] = {
      {{}, false, false},
      {{"--terrain"}, true, false},
      {{"--objects"}, false, true},
      {{"--objects", "--terrain"}, true, true},  // the lines keep their order whatever the flags'
  };
  for (const Options& c : cases) {
    std::vector<std::string> args{dats_.string(), "0xA9B4", "--mode", mode_};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Report r = run_report(scratch_.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(r.out), expected(c.terrain, c.objects)) << ::testing::PrintToString(c.flags);
  }
}

TEST_P(ReportOf, AllIsTheSameForAnyNumberOfThreads) {
  // Without the undecodable terrain record, which ends `all` with its error.
  test::World records = records_;
  // The record has to go from both maps, the raw bytes here and the decoded one below. Widening
  // the id first matters, since a 16-bit id from 0x8000 up would overflow a signed int when
  // shifted.
  records.raw_cell.erase((std::uint32_t{test::kBadTerrain} << 16) | 0xFFFF);
  records.terrain.erase(test::kBadTerrain);
  // Adds 61 landblocks, 0x0203 to 0x023F, so that even seven threads have several each to share
  // and a mix-up in order can show.
  for (std::uint16_t lb = 0x0203; lb < 0x0240; ++lb) records.terrain[lb] = test::terrain_for(lb);
  const fs::path dir = scratch_.path() / "all";
  fs::create_directories(dir);
  test::write_world(records, dir);

  std::vector<std::string> expected;
  for (const auto& [id, t] : records.terrain) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", id);
    const Report one = run_report(scratch_.path(), {dir.string(), hex, "--mode", mode_});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string first = lines_of(one.out).front();
    // Turns the first line of a single report into a line of `all` by replacing all that stands
    // before the counts with the bare id: `landblock 0x0203 mode strict placements 5 ...` becomes
    // `0x0203 placements 5 ...`.
    expected.push_back(std::string(hex) + first.substr(first.find(" placements")));
  }
  for (const char* threads : {"1", "4", "7"}) {
    const Report all = run_report(scratch_.path(), {dir.string(), "all", "--mode", mode_, "--threads", threads});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(lines_of(all.out), expected) << threads << " threads";
  }
  // Without --threads the program picks the number itself, and the lines must still be the same.
  const Report by_default = run_report(scratch_.path(), {dir.string(), "all", "--mode", mode_});
  EXPECT_EQ(lines_of(by_default.out), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReportOf, ::testing::Values(BakeMode::AceCompat, BakeMode::Strict));

// Status 1 goes with an error that names its kind, status 2 with a command line the program does
// not accept.
TEST(Report, FailuresAreALineWithTheirKind) {
  test::ScratchDir scratch;
  const fs::path dats = scratch.path() / "dats";
  fs::create_directories(dats);
  test::write_world(test::make_world(), dats);
  const fs::path truncated = scratch.path() / "truncated";
  fs::create_directories(truncated);
  test::write_world(test::make_world(), truncated);
  fs::resize_file(truncated / "client_cell_1.dat", 600);
  const fs::path modded = scratch.path() / "modded";
  // Makes the directory and the marker inside it in one call; the marker alone is what gets this
  // world refused.
  fs::create_directories(modded / "iter-2");
  test::write_world(test::make_world(), modded);

  // Only the start of the error text is compared, since what follows can hold paths of the scratch
  // directory.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      {{(scratch.path() / "absent").string(), "0xA9B4"}, 1, "error (not-found): "},
      {{truncated.string(), "0xA9B4"}, 1, "error (damaged): "},
      {{(dats / "client_cell_1.dat").string(), "0xA9B4"}, 1, "error (invalid-argument): "},
      {{modded.string(), "0xA9B4"}, 1, "error (refused): "},
      {{dats.string(), "0xA9B6", "--objects"}, 1, "error (damaged): parse LandblockInfo 0xA9B6FFFE"},
      {{dats.string(), "0xA9B8"}, 1, "error (damaged): parse CellLandblock 0xA9B8FFFF"},
      {{dats.string(), "0xZZ"}, 2, "usage: "},
      {{dats.string(), "all", "--threads", "0"}, 2, "usage: "},
      {{dats.string(), "all", "--threads", "0x4"}, 2, "usage: "},
      {{dats.string(), "all", "--terrain"}, 2, "usage: "},
      {{dats.string(), "0xA9B4", "--threads", "2"}, 2, "usage: "},
      {{dats.string(), "0xA9B4", "--mode", "ACE"}, 2, "usage: "},
  };
  for (const Case& c : cases) {
    const Report r = run_report(scratch.path(), c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << ::testing::PrintToString(c.args) << "\n" << r.err;
    // A failing run must print nothing to standard output, so a program reading it never takes
    // part of a report for a whole one.
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
  }
  // Without --objects, an undecodable object record reports as it always has: no buildings.
  const Report quiet = run_report(scratch.path(), {dats.string(), "0xA9B6"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  // No --mode was given, so this also fixes ace-compat as the default.
  EXPECT_TRUE(quiet.out.starts_with("landblock 0xA9B6 mode ace-compat placements ")) << quiet.out;
}

}  // namespace
}  // namespace marrowvale
