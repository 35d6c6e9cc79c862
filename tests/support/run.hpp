#pragma once

// Runs the built `stravik` in a child process under the limits every hostile input must respect:
// a wall-clock guard that kills a hang, and a 512 MiB address-space cap (left off in sanitizer
// builds, whose shadow memory alone reserves far more). The run's exit, output and peak memory
// come back for the test to judge.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MV_HOSTILE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_HOSTILE_SANITIZED 1
#endif
#endif

namespace marrowvale::hostile {

inline constexpr std::uint64_t kMemoryLimit = 512ull << 20;
#ifdef MV_HOSTILE_SANITIZED
inline constexpr bool kSanitized = true;
inline constexpr std::chrono::seconds kTimeLimit{20};
#else
inline constexpr bool kSanitized = false;
inline constexpr std::chrono::seconds kTimeLimit{5};
#endif

struct RunResult {
  int status = -1;  // exit status, or -1 when the child did not exit
  int signal = 0;   // the signal that ended it, if any
  bool timed_out = false;
  double seconds = 0;
  std::uint64_t peak_rss = 0;  // bytes
  std::string out, err;

  friend std::ostream& operator<<(std::ostream& os, const RunResult& r) {
    return os << "status " << r.status << ", signal " << r.signal << (r.timed_out ? ", timed out" : "") << ", "
              << r.seconds << " s, " << (r.peak_rss >> 20) << " MiB\n--- stderr ---\n"
              << r.err;
  }
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `binary` with `args`. `in_child` runs in the child just before exec (set limits, drop
// privileges); it must not allocate much or take locks another thread might hold.
inline RunResult run_binary(const std::string& binary, const std::vector<std::string>& args,
                            const std::filesystem::path& scratch, const std::function<void()>& in_child = {}) {
  const std::filesystem::path out_path = scratch / "stdout.txt";
  const std::filesystem::path err_path = scratch / "stderr.txt";
  std::vector<std::string> argv_store = {binary};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (!kSanitized) {
      const rlimit as{kMemoryLimit, kMemoryLimit};
      ::setrlimit(RLIMIT_AS, &as);
    }
    if (in_child) in_child();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  RunResult r;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return r;
  }
  int wstatus = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &wstatus, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - start > kTimeLimit) {
      r.timed_out = true;
      ::kill(pid, SIGKILL);
      ::wait4(pid, &wstatus, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_rss = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

inline RunResult run_stravik(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                             const std::function<void()>& in_child = {}) {
  return run_binary(STRAVIK_BIN, args, scratch, in_child);
}

// What every run must do, whatever it was fed: end on its own, by exit, with status 0 or 1,
// within the time and memory limits, and report an error when it fails.
inline ::testing::AssertionResult ended_cleanly(const RunResult& r) {
  if (r.timed_out) return ::testing::AssertionFailure() << "killed after " << kTimeLimit.count() << " s: " << r;
  if (r.signal != 0) return ::testing::AssertionFailure() << "ended by a signal: " << r;
  if (r.status != 0 && r.status != 1) return ::testing::AssertionFailure() << "unexpected status: " << r;
  if (!kSanitized && r.peak_rss >= kMemoryLimit) return ::testing::AssertionFailure() << "too much memory: " << r;
  if (r.status == 1 && r.err.rfind("Error: ", 0) != 0) {
    return ::testing::AssertionFailure() << "failed without an error report: " << r;
  }
  return ::testing::AssertionSuccess();
}

// Regular files of a directory by name, with their contents.
inline std::map<std::string, std::string> regular_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file() && !e.is_symlink()) files[e.path().filename().string()] = slurp(e.path());
  }
  return files;
}

// The placement files only: the manifest names the archives' hashes, which differ between a
// damaged world and the world it should amount to.
inline std::map<std::string, std::string> placement_files(const std::filesystem::path& dir) {
  auto files = regular_files(dir);
  std::erase_if(files, [](const auto& kv) { return !kv.first.ends_with(".scenery.jsonl"); });
  return files;
}

// The closing summary line of a successful run.
inline std::string summary_line(const RunResult& r) {
  const auto at = r.err.rfind("stravik done:");
  return at == std::string::npos ? std::string() : r.err.substr(at);
}

}  // namespace marrowvale::hostile
