// An output directory that stops taking bytes: full, capped, read-only or not writable. The run
// must end with an error report and status 1, write no manifest (an older one stays as it was),
// and leave no sidecar that describes bytes that are not on disk. A run killed part way must leave
// no such sidecar either.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <openssl/evp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "support/run.hpp"
#include "support/hostile_world.hpp"
#include "marrowvale/common/version.hpp"
#include "marrowvale/dat/io_error.hpp"

namespace marrowvale::hostile {
namespace {

constexpr rlim_t kFileCap = 4096;  // the empty landblock's files fit, the full one's do not

std::string os_text(int code) { return IoError::from_errno(code).to_string(); }

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += {kDigits[digest[i] >> 4], kDigits[digest[i] & 0xF]};
  return out;
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every sidecar that is a regular file holds the hash of the placement file beside it as it is
// on disk now.
::testing::AssertionResult sidecars_are_honest(const fs::path& dir) {
  for (const auto& [name, text] : regular_files(dir)) {
    if (!name.ends_with(".scenery.jsonl.sha256")) continue;
    const fs::path placement = dir / name.substr(0, name.size() - 7);
    if (!fs::is_regular_file(placement)) return ::testing::AssertionFailure() << name << " has no placement file";
    if (text != sha256_hex(slurp(placement)) + "\n") {
      return ::testing::AssertionFailure()
             << name << " does not describe the " << fs::file_size(placement) << " bytes of its placement file";
    }
  }
  return ::testing::AssertionSuccess();
}

// --- Ways to make writes fail -----------------------------------------------------------------

// Caps every file the child writes; the signal that would kill it is ignored, so writes past the
// cap fail with EFBIG instead.
void cap_file_size() {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit cap{kFileCap, kFileCap};
  ::setrlimit(RLIMIT_FSIZE, &cap);
}

// Root passes permission checks through its capabilities; without them it is held to the mode
// bits like anyone else. The bounding set goes too, or exec would hand root its capabilities back.
bool drop_capabilities() {
  for (int cap = 0; cap < 64; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

void drop_capabilities_or_exit() {
  if (!drop_capabilities()) ::_exit(125);
}

// Whether a child without capabilities is refused a new file in `dir`.
bool writes_are_refused_in(const fs::path& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!drop_capabilities()) ::_exit(2);
    const int fd = ::open((dir / "probe").c_str(), O_WRONLY | O_CREAT, 0644);
    ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::error_code ec;
  fs::remove(dir / "probe", ec);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Mounts made here stay private to this test process and vanish with it.
bool in_private_mount_namespace() {
  static const bool ok =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

struct Mount {
  fs::path at;
  ~Mount() {
    if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
  }
};

// --- Cases ------------------------------------------------------------------------------------

class FailingOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    written = World::standard().write(scratch / "dat");
    // The empty landblock first, so one landblock's files are complete when the failure comes.
    write_text(scratch / "list.txt", "0xA9B5\n0xA9B4\n");
    fs::create_directories(out);
  }

  RunResult bake(const std::function<void()>& in_child = {}, std::string landblocks = "") {
    if (landblocks.empty()) landblocks = "@" + (scratch / "list.txt").string();
    return run_stravik({"--dat-dir", written.dir.string(), "--landblocks", landblocks, "--out", out.string()},
                       scratch.path(), in_child);
  }

  // The manifest of an earlier run over the same archives, region and mode (other counts): a run
  // that fails must leave it as it was. One naming other inputs would be removed before the first
  // file is rewritten.
  std::string old_manifest() const {
    auto hash = [&](const char* name) { return sha256_hex(slurp(written.dir / name)); };
    return "client_portal.dat\t" + hash("client_portal.dat") + "\nclient_cell_1.dat\t" + hash("client_cell_1.dat") +
           "\nclient_local_English.dat\t" + hash("client_local_English.dat") +
           "\nbake-tool-version\tmarrowvale-stravik/" MARROWVALE_VERSION_STRING " + stravik-cli/" MARROWVALE_VERSION_STRING "\nregion-did\t0x13000000\n"
           "bake-mode\tace-compat\nlandblocks\t9 baked, 9 skipped\n";
  }

  // What every failure here must leave: the report, status 1, the old manifest untouched, and no
  // dishonest sidecar.
  static ::testing::Matcher<std::string> report(const std::string& message) {
    return ::testing::Eq("Error: " + message);
  }

  void expect_failure(const RunResult& run, const ::testing::Matcher<std::string>& first_line,
                      const std::string& cause = "") {
    ASSERT_TRUE(ended_cleanly(run));
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_THAT(run.err.substr(0, run.err.find('\n')), first_line) << run;
    if (!cause.empty()) {
      EXPECT_NE(run.err.find("    " + cause), std::string::npos) << run;
    }
    EXPECT_EQ(run.err.find("stravik done:"), std::string::npos) << "a summary after a failure\n" << run;
    EXPECT_EQ(slurp(out / "bake-source.sha256"), old_manifest());
    EXPECT_TRUE(sidecars_are_honest(out));
  }

  // The empty landblock's files are complete; the full one has no sidecar.
  void expect_first_landblock_only() {
    EXPECT_TRUE(fs::is_regular_file(out / "0xA9B5.scenery.jsonl.sha256"));
    EXPECT_FALSE(fs::exists(out / "0xA9B4.scenery.jsonl.sha256"));
  }

  ScratchDir scratch;
  fs::path out = scratch / "out";
  Written written;
  Mount mount;  // declared after `scratch`: unmounted before the directory is removed
};

TEST_F(FailingOutput, FileSizeCapStopsAPlacementFileHalfway) {
  write_text(out / "bake-source.sha256", old_manifest());
  const RunResult run = bake(cap_file_size);
  expect_failure(run, report(os_text(EFBIG)));
  expect_first_landblock_only();
  EXPECT_LE(fs::file_size(out / "0xA9B4.scenery.jsonl"), kFileCap);
}

TEST_F(FailingOutput, FileSizeCapStopsTheManifest) {
  write_text(out / "bake-source.sha256", old_manifest());
  write_text(scratch / "none.txt", "# nothing to bake\n");
  const RunResult run = bake(
      [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{256, 256};  // below the manifest's length, above the error report's
        ::setrlimit(RLIMIT_FSIZE, &cap);
      },
      "@" + (scratch / "none.txt").string());
  expect_failure(run, report("write " + (out / "bake-source.sha256").string()), os_text(EFBIG));
}

TEST_F(FailingOutput, FullDeviceUnderThePlacementFile) {
  write_text(out / "bake-source.sha256", old_manifest());
  fs::create_symlink("/dev/full", out / "0xA9B4.scenery.jsonl");
  const RunResult run = bake();
  expect_failure(run, report(os_text(ENOSPC)));
  expect_first_landblock_only();
}

TEST_F(FailingOutput, FileSizeCapStopsASidecarHalfway) {
  write_text(out / "bake-source.sha256", old_manifest());
  const RunResult run = bake(
      [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{40, 40};  // the empty placement file and the error report fit, a sidecar does not
        ::setrlimit(RLIMIT_FSIZE, &cap);
      },
      "0xA9B5");
  expect_failure(run, report(os_text(EFBIG)));
  EXPECT_TRUE(fs::exists(out / "0xA9B5.scenery.jsonl"));
  EXPECT_FALSE(fs::exists(out / "0xA9B5.scenery.jsonl.sha256"));
}

TEST_F(FailingOutput, FullFileSystem) {
  if (!in_private_mount_namespace()) GTEST_SKIP() << "cannot make a private mount namespace here";
  ASSERT_EQ(::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
  mount.at = out;
  write_text(out / "bake-source.sha256", old_manifest());
  const RunResult run = bake();
  expect_failure(run, report(os_text(ENOSPC)));
  expect_first_landblock_only();
}

TEST_F(FailingOutput, ReadOnlyFileSystem) {
  if (!in_private_mount_namespace()) GTEST_SKIP() << "cannot make a private mount namespace here";
  write_text(out / "bake-source.sha256", old_manifest());
  ASSERT_EQ(::mount(out.c_str(), out.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  mount.at = out;
  ASSERT_EQ(::mount(nullptr, out.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  const RunResult run = bake();
  // The placement file or its sidecar, whichever the writer touches first.
  expect_failure(run, ::testing::StartsWith("Error: create " + (out / "0xA9B5.scenery.jsonl").string()),
                 os_text(EROFS));
  EXPECT_EQ(regular_files(out).size(), 1u);
}

TEST_F(FailingOutput, DirectoryWithoutWritePermission) {
  write_text(out / "bake-source.sha256", old_manifest());
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  if (!writes_are_refused_in(out)) GTEST_SKIP() << "writes cannot be refused by mode bits here";
  const RunResult run = bake(drop_capabilities_or_exit);
  fs::permissions(out, fs::perms::owner_all);
  expect_failure(run, ::testing::StartsWith("Error: create " + (out / "0xA9B5.scenery.jsonl").string()),
                 os_text(EACCES));
  EXPECT_EQ(regular_files(out).size(), 1u);
}

// A rerun over a complete earlier bake that fails inside a placement file: the earlier sidecar
// named the earlier bytes, which are gone, so it must not survive.
TEST_F(FailingOutput, RerunThatFailsHalfwayLeavesNoStaleSidecar) {
  ASSERT_EQ(bake().status, 0);
  write_text(out / "bake-source.sha256", old_manifest());
  const RunResult run = bake(cap_file_size);
  expect_failure(run, report(os_text(EFBIG)));
  EXPECT_FALSE(fs::exists(out / "0xA9B4.scenery.jsonl.sha256"));
}

// strace stops the bake with SIGKILL at its n-th write call, as `kill -9` or the OOM killer
// would: nothing of the bake runs after it. Over a complete earlier bake, each later run starts
// from what the one before left, leftovers included.
TEST_F(FailingOutput, KilledAtAnyWriteOfARebakeLeavesOnlyWholeSidecars) {
  const std::string strace = "/usr/bin/strace";
  if (run_binary(strace, {"-o", "/dev/null", "/bin/true"}, scratch.path()).status != 0) {
    GTEST_SKIP() << "strace cannot trace here (scripts/install-deps installs it)";
  }
  ASSERT_EQ(bake().status, 0);
  const std::vector<std::string> bake_args = {STRAVIK_BIN,     "--dat-dir", written.dir.string(),
                                              "--landblocks", "@" + (scratch / "list.txt").string(),
                                              "--out",        out.string()};
  bool finished = false;
  int kills = 0;
  for (int n = 1; n <= 200 && !finished; ++n) {
    SCOPED_TRACE("killed at write call " + std::to_string(n));
    std::vector<std::string> args = {"-f", "-o", "/dev/null", "-e", "inject=write:signal=KILL:when=" + std::to_string(n)};
    args.insert(args.end(), bake_args.begin(), bake_args.end());
    // LeakSanitizer cannot work under a tracer and would end a sanitized bake that was not killed.
    const RunResult run = run_binary(strace, args, scratch.path(), [] { ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1); });
    ASSERT_FALSE(run.timed_out) << run;
    finished = run.signal == 0;
    if (finished) {
      ASSERT_EQ(run.status, 0) << run;
    } else {
      ASSERT_EQ(run.signal, SIGKILL) << run;
      ++kills;
    }
    EXPECT_TRUE(sidecars_are_honest(out));
  }
  ASSERT_TRUE(finished) << "still killed after 200 write calls";
  EXPECT_GT(kills, 4);  // the placement files' and the sidecars' writes at least
  // The run that was not killed rewrote every file, and nothing of the killed ones is left.
  std::set<std::string> names;
  for (const auto& [name, text] : regular_files(out)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"0xA9B4.scenery.jsonl", "0xA9B4.scenery.jsonl.sha256",
                                          "0xA9B5.scenery.jsonl", "0xA9B5.scenery.jsonl.sha256",
                                          "bake-source.sha256"}));
}

}  // namespace
}  // namespace marrowvale::hostile
