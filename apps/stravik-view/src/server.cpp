#include "server.hpp"

#include <netdb.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <fmt/format.h>

#include "command_log.hpp"
#include "routes.hpp"

namespace marrowvale::view {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// What a request line may add to its target: the method, the version, blanks and line end.
constexpr std::size_t kRequestLineExtra = 32;
// Beast's bound on the whole head: the longest request line and the longest header fields.
constexpr std::size_t kParserHeadLimit = kMaxTargetBytes + kRequestLineExtra + kMaxHeadBytes;
// Bytes read after the last answer of a closing connection, so that a request body the client
// still sends does not reset the connection before the answer is read; for at most kLingerTime.
constexpr std::size_t kLingerBytes = 64 * 1024;
constexpr std::chrono::seconds kLingerTime{1};
// How long the listener rests when the process has no descriptor left for a new connection.
constexpr std::chrono::milliseconds kAcceptRest{100};

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// The Date field's form (IMF-fixdate), spelled out rather than left to the locale.
std::string http_date(std::chrono::system_clock::time_point when) {
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[static_cast<std::size_t>(tm.tm_wday)], tm.tm_mday,
                     kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

using Request = http::request<http::empty_body>;

// Whether the client lets the connection carry another request: a `close` option on any
// Connection line ends it, wherever it stands in the list; HTTP/1.0 keeps a connection only
// when asked to.
bool keeps_connection(const Request& req) {
  bool close = false;
  bool keep_alive = false;
  for (auto [at, end] = req.equal_range(http::field::connection); at != end; ++at) {
    std::string_view options = sv(at->value());
    while (!options.empty()) {
      const std::size_t comma = std::min(options.find(','), options.size());
      std::string_view option = options.substr(0, comma);
      options.remove_prefix(std::min(comma + 1, options.size()));
      while (!option.empty() && (option.front() == ' ' || option.front() == '\t')) option.remove_prefix(1);
      while (!option.empty() && (option.back() == ' ' || option.back() == '\t')) option.remove_suffix(1);
      close = close || equals_ignoring_case(option, "close");
      keep_alive = keep_alive || equals_ignoring_case(option, "keep-alive");
    }
  }
  return !close && (req.version() >= 11 || keep_alive);
}

// Every If-None-Match line, as the one list they make together.
std::string if_none_match_of(const Request& req) {
  std::string list;
  for (auto [at, end] = req.equal_range(http::field::if_none_match); at != end; ++at) {
    if (!list.empty()) list += ", ";
    list += sv(at->value());
  }
  return list;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

std::string_view refusal_text(int status) {
  switch (status) {
    case 400: return "bad request\n";
    case 403: return "forbidden: this viewer answers only requests for its loopback address\n";
    case 404: return "not found\n";
    case 405: return "method not allowed\n";
    case 408: return "request timeout\n";
    case 414: return "target too long\n";
    case 431: return "request head too large\n";
    default: return "error\n";
  }
}

Reply refusal(int status) {
  return Reply{status, "text/plain; charset=utf-8", std::make_shared<const std::string>(refusal_text(status)), {}, 0};
}

class Connection;

// Scripts come from this server alone, and the one inline script is index.html's import map (which
// names three.js for the 3D pane's modules), allowed by its digest: any other inline script, or
// that one changed, is refused. The browser test opens the pane and fails on the refusal.
constexpr std::string_view kScriptSources = "script-src 'self' 'sha256-+hbgDJQxaMwzEjrx7E3lnnT/7lOqNA3yl/JPvia3fVo='";

// What every connection shares: the viewer, the pool and the listener's settings. Held by each
// connection, so that one outliving the server's loop (its handler destroyed with the loop) finds
// it still there.
struct Shared {
  Viewer& viewer;
  asio::thread_pool& workers;
  bool verbose = false;
  bool loopback = false;  // the listener is on loopback: Host is checked
  // The open connections, and whether the server is stopping. Touched by the I/O thread alone: a
  // worker hands its reference to a connection back with the answer, so the last one is always
  // dropped there.
  std::unordered_set<Connection*> live;
  bool stopping = false;
  // Called when the last connection of a stopping server ends.
  std::function<void()> drained;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Shared> shared)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), buffer_(kParserHeadLimit), shared_(std::move(shared)) {
    shared_->live.insert(this);
  }
  ~Connection() {
    shared_->live.erase(this);
    if (shared_->stopping && shared_->live.empty() && shared_->drained) shared_->drained();
  }

  void start() {
    error_code ec;
    // Answers go out whole at once; Nagle's algorithm would hold each one for the client's
    // delayed acknowledgement of the last.
    socket_.set_option(tcp::no_delay(true), ec);
    wait_for_request();
  }

  // The server stops: a connection waiting for a request ends now, one with an answer in flight
  // once that answer is written.
  void stop() {
    keep_alive_ = false;
    if (phase_ == Phase::Idle || phase_ == Phase::Head) close();
  }

 private:
  enum class Phase { Idle, Head, Answer, Write, Linger };

  void arm(Phase phase, Clock::duration limit) {
    phase_ = phase;
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this(), generation = ++timer_generation_](error_code ec) {
      if (!ec && generation == self->timer_generation_) self->on_timeout();
    });
  }

  void disarm() {
    ++timer_generation_;
    timer_.cancel();
  }

  void on_timeout() {
    if (phase_ == Phase::Head) {
      // The read ends with operation_aborted and is answered 408.
      head_timed_out_ = true;
      error_code ec;
      socket_.cancel(ec);
      return;
    }
    close();
  }

  void close() {
    disarm();
    error_code ec;
    socket_.close(ec);
  }

  void wait_for_request() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kParserHeadLimit));
    head_timed_out_ = false;
    method_ = "-";
    target_ = "-";
    if (buffer_.size() > 0) return read_head();
    arm(Phase::Idle, kIdleTimeout);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec) return self->close();
      self->read_head();
    });
  }

  void read_head() {
    arm(Phase::Head, kRequestTime);
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t n) {
      self->on_head(ec, n);
    });
  }

  // Whether the head that overran the parser's bound did so in its request line: the parser has
  // read no method then.
  bool request_line_too_long() const { return parser_->get().method_string().empty(); }

  void on_head(error_code ec, std::size_t head_bytes) {
    disarm();
    started_ = Clock::now();
    if (head_timed_out_) return refuse(408);
    if (ec) {
      // Anything but the parser's verdict means the client went away or the socket failed: there
      // is no one to answer.
      if (ec.category() != http::make_error_code(http::error::bad_target).category()) return close();
      if (ec == http::error::end_of_stream || ec == http::error::partial_message) return close();
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return refuse(request_line_too_long() ? 414 : 431);
      }
      return refuse(400);
    }

    const auto& req = parser_->get();
    method_ = std::string(req.method_string());
    target_ = std::string(req.target());
    // A GET or HEAD has no body; one that claims to have one would have it read as the next
    // request, so the connection ends with the answer.
    if (!parser_->is_done() || req.count(http::field::transfer_encoding) > 0) return refuse(400);
    const std::size_t line_bytes = req.method_string().size() + req.target().size() + 12;
    if (req.target().size() <= kMaxTargetBytes && head_bytes > line_bytes + kMaxHeadBytes + 2) return refuse(431);
    // HTTP/1.1 asks for exactly one Host; with two, which one a check reads is anyone's guess.
    const std::size_t hosts = req.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && req.version() >= 11)) return refuse(400);
    // A target in absolute form names the host itself, and that name is the one to check (the
    // Host line is then ignored); the path is routed as any other.
    std::string_view target = sv(req.target());
    std::optional<std::string_view> host;
    if (hosts == 1) host = sv(req[http::field::host]);
    if (const auto absolute = split_absolute_form(target)) {
      if (absolute->authority.empty()) return refuse(400);
      host = absolute->authority;
      target = absolute->origin;
    }
    if (shared_->loopback && host && req.target().size() <= kMaxTargetBytes && !loopback_host(*host)) return refuse(403);

    ++served_;
    keep_alive_ = keeps_connection(req) && served_ < kKeepAliveRequests && !shared_->stopping;
    head_only_ = req.method() == http::verb::head;
    const auto route = parse_route(sv(req.method_string()), target);
    if (!route) return send(refusal(route.error()));
    std::string if_none_match = if_none_match_of(req);
    if (route->kind == RouteKind::Asset) return send(shared_->viewer.answer(*route, if_none_match));
    // Drawing and reading happen on a worker; the answer comes back to the I/O thread, and with it
    // the worker's reference to this connection, so that the connection always ends there.
    phase_ = Phase::Answer;
    asio::post(shared_->workers, [self = shared_from_this(), accepted = *route, if_none_match = std::move(if_none_match)]() mutable {
      Reply reply = self->shared_->viewer.answer(accepted, if_none_match);
      const auto io = self->socket_.get_executor();
      asio::post(io, [self = std::move(self), reply = std::move(reply)]() mutable { self->send(std::move(reply)); });
    });
  }

  // Answers a request that is not served, and ends the connection with it.
  void refuse(int status) {
    keep_alive_ = false;
    // A refused HEAD gets the head of the refusal alone, like any other HEAD.
    head_only_ = parser_ && parser_->get().method() == http::verb::head;
    Reply r = refusal(status);
    send(std::move(r));
  }

  void send(Reply reply) {
    status_ = reply.status;
    const bool has_body = reply.status != 304 && reply.body;
    std::string& h = head_;
    h = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_phrase(reply.status));
    if (reply.status != 304) {
      h += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", reply.content_type, has_body ? reply.body->size() : 0);
    }
    h += fmt::format("Date: {}\r\nCache-Control: no-cache\r\n", http_date(std::chrono::system_clock::now()));
    if (!reply.etag.empty()) h += fmt::format("ETag: {}\r\n", reply.etag);
    if (reply.retry_after > 0) h += fmt::format("Retry-After: {}\r\n", reply.retry_after);
    if (reply.status == 405) h += "Allow: GET, HEAD\r\n";
    h += "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: default-src 'self'; img-src 'self' data:; ";
    h += kScriptSources;
    h += "\r\n";
    if (keep_alive_) {
      h += fmt::format("Connection: keep-alive\r\nKeep-Alive: timeout={}, max={}\r\n", kIdleTimeout.count(),
                       kKeepAliveRequests - served_);
    } else {
      h += "Connection: close\r\n";
    }
    h += "\r\n";
    body_ = has_body && !head_only_ ? std::move(reply.body) : nullptr;
    pending_.emplace(std::array<asio::const_buffer, 2>{asio::buffer(head_), body_ ? asio::buffer(*body_) : asio::const_buffer()});
    write_some();
  }

  void write_some() {
    arm(Phase::Write, kWriteStall);
    socket_.async_write_some(*pending_, [self = shared_from_this()](error_code ec, std::size_t n) {
      self->disarm();
      if (ec) return self->close();
      self->pending_->consume(n);
      if (beast::buffer_bytes(*self->pending_) > 0) return self->write_some();
      self->written();
    });
  }

  void written() {
    pending_.reset();
    body_.reset();
    // Logged once the last byte is handed to the system, so the log holds only answers that left.
    if (shared_->verbose) {
      const std::string ms = status_ == 408 || method_ == "-"
                                 ? std::string("-")
                                 : fmt::format("{:.1f}", std::chrono::duration<double, std::milli>(Clock::now() - started_).count());
      logger().info("{} {} {} {} ms", json_escape(method_), json_escape(std::string_view(target_).substr(0, 200)), status_, ms);
    }
    if (keep_alive_) return wait_for_request();
    linger();
  }

  // Ends the connection after its last answer: the sending side first, then whatever the client
  // still sends is read and dropped for a moment, so that its unread bytes do not make the system
  // reset the connection before the client has read the answer.
  void linger() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    buffer_.clear();
    linger_left_ = kLingerBytes;
    arm(Phase::Linger, kLingerTime);
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec || n >= self->linger_left_) return self->close();
      self->linger_left_ -= n;
      self->drain();
    });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  Phase phase_ = Phase::Idle;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::shared_ptr<Shared> shared_;
  bool head_timed_out_ = false;
  std::size_t served_ = 0;
  bool keep_alive_ = false;
  bool head_only_ = false;
  // The answer being written.
  int status_ = 0;
  std::string head_;
  std::shared_ptr<const std::string> body_;
  std::optional<beast::buffers_suffix<std::array<asio::const_buffer, 2>>> pending_;
  std::size_t linger_left_ = 0;
  std::array<char, 4096> drain_{};
  // For the log.
  std::string method_;
  std::string target_;
  Clock::time_point started_;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(tcp::acceptor acceptor, std::shared_ptr<Shared> shared)
      : acceptor_(std::move(acceptor)), rest_(acceptor_.get_executor()), shared_(std::move(shared)) {}

  void accept() {
    acceptor_.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        self->rest_.expires_after(kAcceptRest);
        self->rest_.async_wait([self](error_code) { self->accept(); });
        return;
      }
      if (!ec && !self->shared_->stopping && self->shared_->live.size() < kMaxConnections) {
        std::make_shared<Connection>(std::move(socket), self->shared_)->start();
      }
      self->accept();
    });
  }

  void stop() {
    error_code ec;
    acceptor_.close(ec);
    rest_.cancel();
  }

 private:
  tcp::acceptor acceptor_;
  asio::steady_timer rest_;
  std::shared_ptr<Shared> shared_;
};

// The address to listen on, as the system resolves `address.host`.
Result<tcp::endpoint> resolve(const ListenAddress& address, const std::string& where) {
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
  tcp::endpoint endpoint;
  if (found->ai_addrlen > endpoint.capacity()) return std::unexpected(Error(ErrorKind::InvalidArgument, "unusable address").context(where));
  std::memcpy(endpoint.data(), found->ai_addr, found->ai_addrlen);
  endpoint.resize(found->ai_addrlen);
  return endpoint;
}

// A listening socket that a restart may bind at once, while the last run's connections linger
// in TIME_WAIT.
Result<tcp::acceptor> listen_on(asio::io_context& io, const tcp::endpoint& endpoint, const std::string& where) {
  tcp::acceptor acceptor(io);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec) return std::unexpected(Error(kind_of_errno(ec.value()), ec.message()).context(where));
  return acceptor;
}

// Enough descriptors for kMaxConnections beside the files a tile reads, where the hard limit
// allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kMaxConnections + 256);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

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
  const std::string where = fmt::format("listen on {}", options.listen.text(options.listen.port));
  auto endpoint = resolve(options.listen, where);
  if (!endpoint) return std::unexpected(std::move(endpoint).error());

  asio::io_context io(1);
  auto acceptor = listen_on(io, *endpoint, where);
  if (!acceptor) return std::unexpected(std::move(acceptor).error());
  raise_descriptor_limit();

  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), kMinWorkers, kMaxWorkers);
  asio::thread_pool pool(workers);
  const bool loopback = endpoint->address().is_loopback();
  const auto shared = std::make_shared<Shared>(Shared{viewer, pool, options.verbose, loopback, {}, false, {}});
  error_code ec;
  const std::uint16_t port = acceptor->local_endpoint(ec).port();
  const std::string address = options.listen.text(port);
  if (!loopback) {
    logger().warn("listening on {}, which is not a loopback address: other machines can reach this viewer", address);
  }

  const auto listener = std::make_shared<Listener>(std::move(*acceptor), shared);
  listener->accept();

  // On SIGINT or SIGTERM no connection is taken any more, those waiting for a request end, and
  // the answers in flight have kStopGrace to finish; the loop then ends by itself. A second
  // signal ends it at once.
  asio::steady_timer grace(io);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  const auto finished = [&grace, &signals] {
    grace.cancel();
    signals.cancel();
  };
  shared->drained = finished;
  signals.async_wait([&io, &grace, &signals, finished, listener, shared](error_code ec, int) {
    if (ec) return;
    signals.async_wait([&io](error_code again, int) {
      if (!again) io.stop();
    });
    listener->stop();
    shared->stopping = true;
    if (shared->live.empty()) return finished();
    grace.expires_after(kStopGrace);
    grace.async_wait([&io, shared](error_code waited) {
      if (waited) return;
      logger().warn("stopped with {} answers unfinished after {} s", shared->live.size(), kStopGrace.count());
      io.stop();
    });
    for (Connection* c : std::vector<Connection*>(shared->live.begin(), shared->live.end())) c->stop();
  });
  // The signals were blocked until the set was there to take them; one that came meanwhile is
  // taken now. Every other thread keeps them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

  if (options.on_ready) options.on_ready(address);
  io.run();
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  shared->drained = nullptr;
  // Draws not yet begun are dropped; the connections go with the loop's remaining handlers.
  pool.stop();
  pool.join();
  return {};
}

}  // namespace marrowvale::view
