// view-load: drives a running stravik-view over plain sockets for the benchmarks, and prints what
// it measured as "key=value" lines.
//
//   view-load once PORT PATH                  one request: status=, ms=, bytes=
//   view-load repeat PORT PATH N              N requests one after another: median_ms=, max_ms=
//   view-load random PORT CLIENTS N SEED      N tiles never asked for before, at random over all
//                                             zooms, from CLIENTS concurrent clients, each on one
//                                             kept-alive connection as a browser asks:
//                                             answered=, failed=, median_ms=, p99_ms=, max_ms=
//   view-load idle PORT IDLE TRICKLE PATH     IDLE connections that send nothing and TRICKLE that
//                                             send a request head a line every half second, then
//                                             PATH: ms=, status=; then how many of them the server
//                                             closed: closed=, close_s=
//   view-load hostile PORT CLIENTS N          N requests from CLIENTS clients, hostile ones among
//                                             them: answered=, wrong=

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
int g_port = 0;

int connect_to_server() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(g_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

struct Answer {
  int status = 0;
  std::size_t bytes = 0;
  double ms = 0;
};

// One request on its own connection, asking the server to close it after the answer.
Answer request(const std::string& raw_target, const std::string& method = "GET") {
  const auto start = Clock::now();
  Answer a;
  const int fd = connect_to_server();
  if (fd < 0) return a;
  std::string text = method + " " + raw_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (send_all(fd, text)) {
    std::string reply;
    char buf[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
      // A reply to a request the server could not read may keep the connection open: stop at the
      // end of its body.
      const auto head = reply.find("\r\n\r\n");
      const auto length = reply.find("Content-Length: ");
      if (head != std::string::npos && length != std::string::npos && length < head &&
          reply.size() >= head + 4 + std::strtoul(reply.c_str() + length + 16, nullptr, 10)) {
        break;
      }
    }
    if (reply.starts_with("HTTP/1.1 ")) a.status = std::atoi(reply.c_str() + 9);
    a.bytes = reply.size();
  }
  ::close(fd);
  a.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return a;
}

// A client's one connection, kept alive between requests and opened again when the server ends it.
class KeptAlive {
 public:
  ~KeptAlive() {
    if (fd_ >= 0) ::close(fd_);
  }

  Answer request(const std::string& target) {
    const auto start = Clock::now();
    Answer a;
    for (int attempt = 0; attempt < 2 && a.status == 0; ++attempt) {
      if (fd_ < 0) fd_ = connect_to_server();
      if (fd_ < 0) break;
      if (!send_all(fd_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
        reset();
        continue;
      }
      std::string reply;
      bool done = false;
      char buf[65536];
      while (!done) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
        const auto head = reply.find("\r\n\r\n");
        const auto length = reply.find("Content-Length: ");
        done = head != std::string::npos && length != std::string::npos && length < head &&
               reply.size() >= head + 4 + std::strtoul(reply.c_str() + length + 16, nullptr, 10);
      }
      if (!done) {
        reset();
        continue;
      }
      a.status = std::atoi(reply.c_str() + 9);
      a.bytes = reply.size();
      if (reply.find("Connection: close") != std::string::npos) reset();
    }
    a.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return a;
  }

 private:
  void reset() {
    ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::string tile_path(int z, int x, int y) {
  return "/tiles/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
}

int once(const std::string& path) {
  const Answer a = request(path);
  std::printf("status=%d\nms=%.3f\nbytes=%zu\n", a.status, a.ms, a.bytes);
  return a.status == 200 ? 0 : 1;
}

int repeat(const std::string& path, int n) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const Answer a = request(path);
    if (a.status != 200) return 1;
    ms.push_back(a.ms);
  }
  std::printf("median_ms=%.3f\nmax_ms=%.3f\n", percentile(ms, 0.5), percentile(ms, 1.0));
  return 0;
}

int random_tiles(int clients, int n, unsigned seed) {
  // Tiles chosen up front, none twice and not the zoom-0 tile (already drawn by then).
  std::mt19937_64 rng(seed);
  std::set<std::tuple<int, int, int>> chosen{{0, 0, 0}};
  std::vector<std::string> paths;
  while (static_cast<int>(paths.size()) < n) {
    const int z = static_cast<int>(rng() % 13);
    const int x = static_cast<int>(rng() % (1u << z));
    const int y = static_cast<int>(rng() % (1u << z));
    if (chosen.emplace(z, x, y).second) paths.push_back(tile_path(z, x, y));
  }
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::vector<double> ms;
  int failed = 0;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      KeptAlive connection;
      for (std::size_t i; (i = next++) < paths.size();) {
        const Answer a = connection.request(paths[i]);
        const std::lock_guard lock(mutex);
        if (a.status == 200) {
          ms.push_back(a.ms);
        } else {
          ++failed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::printf("answered=%zu\nfailed=%d\nmedian_ms=%.3f\np99_ms=%.3f\nmax_ms=%.3f\n", ms.size(), failed,
              percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
  return failed == 0 ? 0 : 1;
}

int idle(int count, int trickling, const std::string& path) {
  std::vector<int> fds;
  for (int i = 0; i < count + trickling; ++i) {
    const int fd = connect_to_server();
    if (fd < 0) return 1;
    if (i >= count) send_all(fd, "GET /tiles/0/0/0.png HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    fds.push_back(fd);
  }
  // The trickling ones send a header line every half second until the server gives up on them.
  std::atomic<bool> trickle{true};
  std::thread trickler([&] {
    while (trickle) {
      for (int i = count; i < count + trickling; ++i) ::send(fds[static_cast<std::size_t>(i)], "X-Pad: a\r\n", 10, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto opened = Clock::now();
  const Answer a = request(path);
  std::printf("status=%d\nms=%.3f\n", a.status, a.ms);
  std::fflush(stdout);
  int closed = 0;
  double last_close = 0;
  for (const int fd : fds) {
    // The server may answer a request head it gave up on before it closes: read to the end.
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) break;
      if (::recv(fd, buf, sizeof buf, 0) <= 0) {
        ++closed;
        last_close = std::chrono::duration<double>(Clock::now() - opened).count();
        break;
      }
    }
    ::close(fd);
  }
  trickle = false;
  trickler.join();
  std::printf("closed=%d\nclose_s=%.1f\n", closed, last_close);
  return a.status == 200 && closed == count + trickling ? 0 : 1;
}

int hostile(int clients, int n) {
  const std::vector<std::tuple<std::string, std::string, int>> mix{
      {"GET", "/tiles/3/2/5.png", 200},
      {"GET", "/tiles/10/300/700.png", 200},
      {"GET", "/api/landblock/0x4040", 200},
      {"GET", "/", 200},
      {"GET", "/../../../../etc/passwd", 404},
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", 404},
      {"GET", "/leaflet/../../../../etc/shadow", 404},
      {"GET", "/etc/passwd", 404},
      {"GET", std::string("/view.js\0/../../etc/passwd", 26), 400},
      {"GET", "/" + std::string(9000, 'a'), 414},
      {"POST", "/tiles/0/0/0.png", 405},
      {"GET", "/tiles/13/0/0.png", 404},
  };
  std::atomic<int> next{0}, answered{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < n;) {
        const auto& [method, target, status] = mix[static_cast<std::size_t>(i) % mix.size()];
        const Answer a = request(target, method);
        ++(a.status == status ? answered : wrong);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::printf("answered=%d\nwrong=%d\n", answered.load(), wrong.load());
  return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 3) {
    g_port = std::atoi(a[1].c_str());
    if (a[0] == "once") return once(a[2]);
    if (a[0] == "repeat" && a.size() == 4) return repeat(a[2], std::atoi(a[3].c_str()));
    if (a[0] == "random" && a.size() == 5) return random_tiles(std::atoi(a[2].c_str()), std::atoi(a[3].c_str()),
                                                               static_cast<unsigned>(std::atoi(a[4].c_str())));
    if (a[0] == "idle" && a.size() == 5) return idle(std::atoi(a[2].c_str()), std::atoi(a[3].c_str()), a[4]);
    if (a[0] == "hostile" && a.size() == 4) return hostile(std::atoi(a[2].c_str()), std::atoi(a[3].c_str()));
  }
  std::fputs("usage: view-load once|repeat|random|idle|hostile PORT ... (see the source)\n", stderr);
  return 2;
}
