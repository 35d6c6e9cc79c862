#pragma once

// A synthetic world of the generator, baked by the real `stravik` in both modes, exported by the
// real `stravik-gltf`, and the files checked by Khronos' validator (tests/stravik-gltf/
// validate-gltf under Node.js) and by this folder's own reader.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/helpers.hpp"
#include "support/scratch_dir.hpp"

namespace marrowvale::gltf::test {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "status " << o.status << "\n--- stdout ---\n" << o.out << "--- stderr ---\n" << o.err;
  }
};

// Runs `args` (the program first) with its output captured through files in `scratch`. No time or
// memory limit of its own: Node.js reserves far more address space than a command does, and the
// test's own timeout bounds a hang.
inline Outcome run(const std::vector<std::string>& args, const fs::path& scratch) {
  const fs::path out_path = scratch / "run-stdout.txt";
  const fs::path err_path = scratch / "run-stderr.txt";
  std::vector<std::string> store = args;
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome o;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::unsetenv("SPDLOG_LEVEL");
    ::unsetenv("STRAVIK_LOG_COLOR");
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) o.status = WEXITSTATUS(wstatus);
  o.out = marrowvale::test::read_file(out_path);
  o.err = marrowvale::test::read_file(err_path);
  return o;
}

inline constexpr const char* kAceCompat = "ace-compat";
inline constexpr const char* kStrict = "strict";

// Generated: 0x2020..0x2424; baked: 0x2020..0x2323, so that 0x2x24 are landblocks of the world
// the bake did not bake.
inline constexpr std::string_view kWorldLandblocks = "0x2020..0x2424";
inline constexpr std::string_view kBakedLandblocks = "0x2020..0x2323";
// The 3 × 3 the checks read: every landblock of it baked; its origin is 0x2121.
inline constexpr std::string_view kThreeByThree = "0x2121..0x2323";

// Runs `args` and fails the test unless it ends with status 0.
inline void must_run(const std::vector<std::string>& args, const fs::path& scratch) {
  const Outcome o = run(args, scratch);
  ASSERT_EQ(o.status, 0) << args.front() << ": " << o;
}

// A world of the generator with shaped models (trees of two parts, houses, objects standing on the
// ground at varied headings): the given landblocks, or the demo world's when there are none.
inline void generate_world(const fs::path& dats, std::string_view landblocks, const fs::path& scratch) {
  std::vector<std::string> args{SYNTH_WORLD_BIN, "--out", dats.string(), "--seed", "1", "--size", "demo",
                                "--shaped-models"};
  if (!landblocks.empty()) args.insert(args.end(), {"--landblocks", std::string(landblocks)});
  must_run(args, scratch);
}

inline void bake(const fs::path& dats, std::string_view landblocks, std::string_view mode, const fs::path& out,
                 const fs::path& scratch) {
  must_run({STRAVIK_BIN, "--dat-dir", dats.string(), "--landblocks", std::string(landblocks), "--out", out.string(),
            "--mode", std::string(mode)},
           scratch);
}

inline Outcome export_glb(std::vector<std::string> args, const fs::path& scratch) {
  args.insert(args.begin(), STRAVIK_GLTF_BIN);
  return run(args, scratch);
}

// Khronos' validator's verdict: success when its report has no error and no warning.
inline ::testing::AssertionResult validates(const fs::path& glb, const fs::path& scratch) {
  const Outcome o = run({NODE_BIN, MV_SOURCE_DIR "/tests/stravik-gltf/validate-gltf", glb.string()}, scratch);
  if (o.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "glTF-Validator on " << glb << ": " << o;
}

// The world, its two bakes and the exports of the 3 × 3 in each mode and instancing form, each
// made once per test program when first asked for (every test runs in a program of its own under
// ctest, so a test pays only for what it reads).
class GltfWorld {
 public:
  static const GltfWorld& get() {
    static const GltfWorld world;
    return world;
  }

  fs::path dats() const { return scratch_ / "world"; }
  fs::path baked(std::string_view mode) const {
    const fs::path dir = scratch_ / ("baked-" + std::string(mode));
    if (!fs::exists(dir)) bake(dats(), kBakedLandblocks, mode, dir, scratch());
    return dir;
  }
  fs::path glb(std::string_view mode, std::string_view instancing) const {
    const fs::path file = scratch_ / ("scene-" + std::string(mode) + "-" + std::string(instancing) + ".glb");
    if (!fs::exists(file)) {
      const Outcome o = export_glb({"--dat-dir", dats().string(), "--baked", baked(mode).string(), "--landblocks",
                                    std::string(kThreeByThree), "--out", file.string(), "--instancing",
                                    std::string(instancing)},
                                   scratch());
      EXPECT_EQ(o.status, 0) << o;
    }
    return file;
  }
  const fs::path& scratch() const { return scratch_.path(); }

 private:
  GltfWorld() { generate_world(dats(), kWorldLandblocks, scratch()); }

  marrowvale::test::ScratchDir scratch_;
};

}  // namespace marrowvale::gltf::test
