#pragma once

// The real `stravik-view` over a small synthetic world baked by the real `stravik`, and a plain
// socket client to talk to it: requests are written byte for byte, so that a test can send what
// no well-behaved HTTP client would.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/run.hpp"
#include "support/hostile_world.hpp"

namespace marrowvale::view::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline fs::path synth_world_bin() {
  return fs::path(STRAVIK_BIN).parent_path().parent_path().parent_path() / "tools" / "synth-world" / "synth-world";
}

// The world holds terrain for four landblocks; the bake leaves the eastern two out.
inline constexpr std::string_view kWorldLandblocks = "0x2020..0x2121";
inline constexpr std::string_view kBakedLandblocks = "0x2020..0x2021";
inline constexpr std::uint16_t kBaked = 0x2020;
inline constexpr std::uint16_t kNotBaked = 0x2120;

struct HttpReply {
  int status = 0;  // 0: no reply at all
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  friend std::ostream& operator<<(std::ostream& os, const HttpReply& r) {
    return os << "status " << r.status << ", " << r.body.size() << " body bytes: " << r.body.substr(0, 200);
  }
};

// A connected TCP socket to the server.
class Connection {
 public:
  // `receive_buffer`: the socket's receive buffer in bytes, to make the server's answer wait on
  // this client; 0 for the system's.
  explicit Connection(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

  bool ok() const { return fd_ >= 0; }

  // Closes the connection with a reset, as a browser dropping a request it no longer wants.
  void abort() {
    const linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd_);
    fd_ = -1;
  }

  // Sends what the socket takes now without waiting; false once the server has gone.
  bool send_some(std::string_view bytes) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
  }

  // Whether the server has closed the connection, reading (and dropping) whatever it sent first.
  bool closed_by_server() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }

  // What the server has sent so far, without waiting; `closed` tells whether it has also closed.
  std::string read_available(bool* closed) {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      *closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return out;
    }
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Everything the server sends until it closes the connection or `limit` passes.
  std::string read_until_closed(std::chrono::milliseconds limit, bool* closed = nullptr) {
    return read_until([](const std::string&) { return false; }, limit, closed);
  }

  // What the server sends until `done` says the text read so far is enough, the server closes the
  // connection or `limit` passes.
  template <class Done>
  std::string read_until(Done done, std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string out;
    const auto end = Clock::now() + limit;
    char buf[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
      if (done(out)) break;
    }
    if (closed) *closed = false;
    return out;
  }

 private:
  int fd_ = -1;
};

inline HttpReply parse_reply(const std::string& raw) {
  HttpReply r;
  const auto head_end = raw.find("\r\n\r\n");
  if (!raw.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  std::size_t at = raw.find("\r\n") + 2;
  while (at < head_end) {
    const auto eol = raw.find("\r\n", at);
    const std::string line = raw.substr(at, eol - at);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = eol + 2;
  }
  r.body = raw.substr(head_end + 4);
  return r;
}

// Whether `raw` holds a whole reply with a body of its Content-Length.
inline bool complete_reply(const std::string& raw) {
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  const HttpReply r = parse_reply(raw);
  const std::string length = r.header("content-length");
  return !length.empty() && r.body.size() >= std::stoul(length);
}

// Sends `raw` on a new connection and reads the reply: up to its Content-Length, or for a HEAD
// request until the server closes (the request should ask it to).
inline HttpReply round_trip(std::uint16_t port, std::string_view raw, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  Connection c(port);
  if (!c.ok() || !c.send(raw)) return {};
  if (raw.starts_with("HEAD ")) return parse_reply(c.read_until_closed(limit));
  return parse_reply(c.read_until(complete_reply, limit));
}

inline std::string request(std::string_view method, std::string_view target, std::string_view extra_headers = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         std::string(extra_headers) + "\r\n";
}

inline HttpReply get(std::uint16_t port, std::string_view target, std::string_view extra_headers = "") {
  return round_trip(port, request("GET", target, extra_headers));
}

// A running stravik-view; stopped with SIGTERM when the object goes.
class ViewServer {
 public:
  ViewServer() = default;
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;
  ~ViewServer() {
    if (pid_ > 0) stop();
  }

  // Starts the server with `args` and waits for its "serving" line. Nothing when it exits first
  // (its status and standard error are then in status() and err()).
  bool start(const std::vector<std::string>& args, const fs::path& scratch) {
    err_path_ = scratch / "view-stderr.txt";
    std::vector<std::string> argv_store{STRAVIK_VIEW_BIN};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) return false;

    const auto end = Clock::now() + hostile::kTimeLimit * 2;
    while (Clock::now() < end) {
      const std::string text = err();
      constexpr std::string_view kServing = "stravik-view: serving http://";
      if (const auto at = text.find(kServing); at != std::string::npos && text.find('\n', at) != std::string::npos) {
        const auto colon = text.find(':', at + kServing.size());
        port_ = static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)));
        serving_line_ = text.substr(at, text.find('\n', at) - at);
        return true;
      }
      int wstatus = 0;
      if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no serving line: " << err();
    return false;
  }

  // Sends `signal` and waits for the exit; the exit status, or -1 (killed after the time limit).
  int stop(int signal = SIGTERM) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, signal);
    const auto end = Clock::now() + std::chrono::seconds(15);
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, WNOHANG) != pid_) {
      if (Clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &wstatus, 0);
        pid_ = -1;
        return status_ = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }

  // Sends `signal` and returns at once.
  void signal(int signal) const { ::kill(pid_, signal); }

  bool running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  int status() const { return status_; }
  const std::string& serving_line() const { return serving_line_; }
  std::string err() const { return hostile::slurp(err_path_); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::uint16_t port_ = 0;
  std::string serving_line_;
  fs::path err_path_;
};

// Every `syscall` a running process makes fails with `error` (strace's fault injection, e.g.
// "openat" and "EMFILE") while this object lives; the process goes on unharmed afterwards.
class FailingCalls {
 public:
  FailingCalls(pid_t target, const std::string& syscall, const std::string& error, const fs::path& scratch) : target_(target) {
    const std::string pid = std::to_string(target);
    std::vector<std::string> args{"/usr/bin/strace", "-f", "-p", pid, "-e", "trace=" + syscall, "-e",
                                  "inject=" + syscall + ":error=" + error, "-o", "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path log = scratch / "strace-stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // In force once strace holds every thread of the process.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && Clock::now() < end && !traced_by(pid_)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    attached_ = pid_ > 0 && traced_by(pid_);
  }
  ~FailingCalls() { stop(); }
  FailingCalls(const FailingCalls&) = delete;
  FailingCalls& operator=(const FailingCalls&) = delete;

  bool attached() const { return attached_; }

  // Ends the failures: strace lets go of the process.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    pid_ = -1;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end && !traced_by(0)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

 private:
  // Whether every thread of the target names `tracer` as its tracer (0: none).
  bool traced_by(pid_t tracer) const {
    std::error_code ec;
    int threads = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(target_) + "/task", ec)) {
      std::ifstream in(task.path() / "status");
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("TracerPid:") && std::stol(line.substr(10)) != tracer) return false;
      }
      ++threads;
    }
    return !ec && threads > 0;
  }

  pid_t target_;
  pid_t pid_ = -1;
  bool attached_ = false;
};

inline int run_quietly(const std::vector<std::string>& args, const fs::path& scratch) {
  const hostile::RunResult r = hostile::run_binary(args.front(), {args.begin() + 1, args.end()}, scratch);
  if (r.status != 0) ADD_FAILURE() << args.front() << ": " << r;
  return r.status;
}

// A synthetic world and its bake, written once per test.
class BakedWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_quietly({synth_world_bin().string(), "--out", dats().string(), "--seed", "1", "--landblocks",
                           std::string(kWorldLandblocks), "--size", "demo"},
                          scratch_.path()),
              0);
    ASSERT_EQ(run_quietly({STRAVIK_BIN, "--dat-dir", dats().string(), "--landblocks", std::string(kBakedLandblocks),
                           "--out", baked().string()},
                          scratch_.path()),
              0);
  }

  fs::path dats() const { return scratch_ / "world"; }
  fs::path baked() const { return scratch_ / "baked"; }
  fs::path placement_file(std::uint16_t lb) const {
    char name[32];
    std::snprintf(name, sizeof name, "0x%04X.scenery.jsonl", lb);
    return baked() / name;
  }
  std::vector<std::string> view_args(std::vector<std::string> extra = {}, const std::string& listen = "127.0.0.1:0") const {
    std::vector<std::string> args{"--dat-dir", dats().string(), "--baked", baked().string(), "--listen", listen};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  bool start(std::vector<std::string> extra = {}) { return server_.start(view_args(std::move(extra)), scratch_.path()); }

  hostile::ScratchDir scratch_;
  ViewServer server_;
};

}  // namespace marrowvale::view::test
