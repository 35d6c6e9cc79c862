#include "server.hpp"

#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "command_log.hpp"
#include "routes.hpp"

namespace marrowvale::view {

namespace {

using Clock = std::chrono::steady_clock;

// Set while answering a request that could not be read (a malformed head, or one cut off by the
// limits below): its connection is not read from again.
thread_local bool t_unreadable_request = false;

// One client's connection as httplib reads requests from it, under limits httplib does not have:
// a request head must arrive whole within kRequestTime of its first byte and in at most
// kMaxRequestBytes, so a client that trickles or never ends its headers is cut off in bounded
// time and memory.
class ClientStream final : public httplib::Stream {
 public:
  explicit ClientStream(socket_t sock) : sock_(sock) {}

  // Waits up to `limit` for the next request to start; false when none comes, the client has
  // gone, or the server is stopping.
  bool wait_for_request(std::chrono::milliseconds limit, const std::atomic<socket_t>& listening) const {
    if (begin_ < end_) return true;
    const auto until = Clock::now() + limit;
    while (listening.load() != INVALID_SOCKET) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      // In slices, so that a stopping server does not wait out every idle client.
      const int r = poll_for(POLLIN, std::min(left, std::chrono::milliseconds(100)));
      if (r != 0) return r > 0;
    }
    return false;
  }

  void begin_request() {
    deadline_ = Clock::now() + kRequestTime;
    budget_ = kMaxRequestBytes;
  }

  bool is_readable() const override { return begin_ < end_ || poll_for(POLLIN, read_wait()) > 0; }
  bool is_writable() const override { return poll_for(POLLOUT, kWriteTimeout) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (budget_ == 0 || Clock::now() >= deadline_ || poll_for(POLLIN, read_wait()) <= 0) return -1;
      const ssize_t n = ::recv(sock_, buffer_, std::min(sizeof buffer_, budget_), 0);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      budget_ -= end_;
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  // The longest a read may wait: the time left for this request, and never more than kReadTimeout.
  std::chrono::milliseconds read_wait() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(kReadTimeout));
  }

  int poll_for(short events, std::chrono::milliseconds wait) const {
    pollfd p{sock_, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0) return -1;
    return r;
  }

  template <class Name>
  void address(Name name, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (name(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host;
      port = std::atoi(serv);
    }
  }

  socket_t sock_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  Clock::time_point deadline_ = Clock::now() + kRequestTime;
  std::size_t budget_ = kMaxRequestBytes;
};

class HttpServer : public httplib::Server {
 public:
  // httplib's listen backlog is fixed when the library is built, and too short for a burst of
  // clients; the socket it bound can be told a longer one before accepting begins.
  void widen_backlog(int backlog) { ::listen(svr_sock_.load(), backlog); }

 private:
  // httplib's own loop over a connection's requests, with the client's reads held to the limits
  // of ClientStream.
  bool process_and_close_socket(socket_t sock) override {
    ClientStream stream(sock);
    bool ok = true;
    for (std::size_t left = kKeepAliveRequests; left > 0; --left) {
      if (!stream.wait_for_request(kKeepAliveTimeout, svr_sock_)) break;
      stream.begin_request();
      bool closed = false;
      t_unreadable_request = false;
      ok = process_request(stream, left == 1, closed, {});
      // After a head that could not be read, what follows on the connection is no request.
      if (!ok || closed || t_unreadable_request) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

// Binds a socket of our own to `address` first, so that a refusal comes with the system's reason
// (httplib only says that it failed). The socket is closed again at once.
Result<void> check_bindable(const ListenAddress& address) {
  const std::string where = fmt::format("listen on {}", address.text(address.port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(Error(ErrorKind::InvalidArgument, ::gai_strerror(rc)).context(where));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) return std::unexpected(Error(kind_of_errno(errno), std::strerror(errno)).context(where));
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const int rc = ::bind(fd, found->ai_addr, found->ai_addrlen);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(Error(kind_of_errno(err), std::strerror(err)).context(where));
  return {};
}

// Ends the server when SIGINT or SIGTERM arrives; stops watching once the server has ended.
class StopWatcher {
 public:
  explicit StopWatcher(httplib::Server& server)
      : thread_([this, &server] {
          sigset_t set;
          sigemptyset(&set);
          sigaddset(&set, SIGINT);
          sigaddset(&set, SIGTERM);
          const timespec tick{0, 100'000'000};
          while (!done_) {
            if (::sigtimedwait(&set, nullptr, &tick) > 0) stopping_ = true;
            // A signal that comes before the server runs must still stop it once it does.
            if (stopping_) server.stop();
          }
        }) {}
  ~StopWatcher() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

thread_local std::chrono::steady_clock::time_point t_request_start;

}  // namespace

void block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A client that goes away mid-answer must not end the server.
  ::signal(SIGPIPE, SIG_IGN);
}

Result<void> serve(Viewer& viewer, const ServeOptions& options) {
  if (auto ok = check_bindable(options.listen); !ok) return ok;

  HttpServer server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_payload_max_length(0);

  // Every request goes through the route table here, before httplib's own routing could look
  // for handlers or files.
  server.set_pre_routing_handler([&viewer](const httplib::Request& req, httplib::Response& res) {
    t_request_start = std::chrono::steady_clock::now();
    const auto route = parse_route(req.method, req.target);
    if (!route) {
      res.status = route.error();
      if (route.error() == 405) res.set_header("Allow", "GET, HEAD");
      res.set_content(route.error() == 405 ? "method not allowed\n" : "not found\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    const Reply reply = viewer.answer(*route, req.get_header_value("If-None-Match"));
    res.status = reply.status;
    if (reply.cacheable) {
      res.set_header("ETag", viewer.etag());
      res.set_header("Cache-Control", "public, max-age=3600");
    } else {
      res.set_header("Cache-Control", "no-cache");
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "default-src 'self'; img-src 'self' data:");
    if (reply.body && reply.status != 304) res.set_content(*reply.body, std::string(reply.content_type));
    return httplib::Server::HandlerResponse::Handled;
  });

  // A request httplib cannot read at all (a NUL byte in its request line, a line that is not
  // "METHOD TARGET VERSION") names no route, and every target that names no route is not found.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 400) {
      t_unreadable_request = true;
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }));

  if (options.verbose) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      // Requests httplib refuses itself (a target too long, a request line it cannot read) never
      // reach the route table, so they have no start time.
      std::string ms = "-";
      if (t_request_start != std::chrono::steady_clock::time_point{}) {
        ms = fmt::format("{:.1f}", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_request_start).count());
      }
      t_request_start = {};
      logger().info("{} {} {} {} ms", json_escape(req.method), json_escape(req.target.substr(0, 200)), res.status, ms);
    });
  }

  int port = options.listen.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.listen.host);
    if (port < 0) return std::unexpected(Error(ErrorKind::Io, "cannot bind").context(fmt::format("listen on {}", options.listen.text(0))));
  } else if (!server.bind_to_port(options.listen.host, port)) {
    return std::unexpected(
        Error(ErrorKind::Io, "cannot bind").context(fmt::format("listen on {}", options.listen.text(options.listen.port))));
  }
  server.widen_backlog(kListenBacklog);

  StopWatcher watcher(server);
  if (options.on_ready) options.on_ready(options.listen.text(static_cast<std::uint16_t>(port)));
  server.listen_after_bind();
  return {};
}

}  // namespace marrowvale::view
