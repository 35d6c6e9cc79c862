#include "server.hpp"

#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "routes.hpp"

namespace marrowvale::view {

namespace {

// httplib's listen backlog is fixed when the library is built, and too short for a burst of
// clients; the socket it bound can be told a longer one before accepting begins.
class HttpServer : public httplib::Server {
 public:
  void widen_backlog(int backlog) { ::listen(svr_sock_.load(), backlog); }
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
    return std::unexpected(Error(::gai_strerror(rc)).context(where));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) return std::unexpected(Error(std::strerror(errno)).context(where));
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const int rc = ::bind(fd, found->ai_addr, found->ai_addrlen);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(Error(std::strerror(err)).context(where));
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
  server.set_read_timeout(kReadTimeout);
  server.set_write_timeout(kWriteTimeout);
  server.set_keep_alive_timeout(kKeepAliveTimeout.count());
  server.set_keep_alive_max_count(kKeepAliveRequests);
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
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }));

  std::mutex log_mutex;
  if (options.verbose) {
    server.set_logger([&log_mutex](const httplib::Request& req, const httplib::Response& res) {
      // Requests httplib refuses itself (a target too long, a request line it cannot read) never
      // reach the route table, so they have no start time.
      std::string ms = "-";
      if (t_request_start != std::chrono::steady_clock::time_point{}) {
        ms = fmt::format("{:.1f}", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_request_start).count());
      }
      t_request_start = {};
      const std::string line = fmt::format("{} {} {} {} ms\n", json_escape(req.method), json_escape(req.target.substr(0, 200)),
                                           res.status, ms);
      const std::lock_guard lock(log_mutex);
      std::fputs(line.c_str(), stderr);
    });
  }

  int port = options.listen.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.listen.host);
    if (port < 0) return std::unexpected(Error("cannot bind").context(fmt::format("listen on {}", options.listen.text(0))));
  } else if (!server.bind_to_port(options.listen.host, port)) {
    return std::unexpected(Error("cannot bind").context(fmt::format("listen on {}", options.listen.text(options.listen.port))));
  }
  server.widen_backlog(kListenBacklog);

  StopWatcher watcher(server);
  if (options.on_ready) options.on_ready(options.listen.text(static_cast<std::uint16_t>(port)));
  server.listen_after_bind();
  return {};
}

}  // namespace marrowvale::view
