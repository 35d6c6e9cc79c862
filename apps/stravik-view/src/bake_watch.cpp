#include "bake_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "command_log.hpp"
#include "marrowvale/common/sha256.hpp"

namespace marrowvale::view {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// What changes a directory's content; reads (ours among them) raise none of these.
constexpr std::uint32_t kChangeEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

std::shared_ptr<const BakeSnapshot> unavailable(std::string_view state, std::string reason) {
  auto s = std::make_shared<BakeSnapshot>();
  s->state = state;
  s->reason = std::move(reason);
  return s;
}

// The identity of what tiles are drawn from: the manifest, and each placement file by its size,
// modification time and change time (to the nanosecond), so that a file rewritten under the same
// manifest gives other tags, even one whose modification time was put back (the change time
// cannot be), and a viewer started afresh on the same directory the same ones.
Result<std::string> bake_etag(const fs::path& baked, const std::string& manifest_sha256,
                              const std::vector<std::uint16_t>& listed) {
  auto digest = Sha256::create();
  if (!digest) return std::unexpected(std::move(digest).error());
  digest->update(manifest_sha256);
  for (const std::uint16_t id : listed) {
    struct stat st{};
    const std::string line = ::stat((baked / placement_file_name(id)).c_str(), &st) == 0
                                 ? fmt::format("{:04X} {} {}.{:09} {}.{:09}\n", id, st.st_size, st.st_mtim.tv_sec,
                                               st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec)
                                 : fmt::format("{:04X} gone\n", id);
    digest->update(line);
  }
  return fmt::format("\"{}\"", digest->finish());
}


}  // namespace

BakeWatch::BakeWatch(BakeWatchOptions options) : options_(std::move(options)) {}

Result<std::unique_ptr<BakeWatch>> BakeWatch::open(BakeWatchOptions options) {
  std::unique_ptr<BakeWatch> watch(new BakeWatch(std::move(options)));
  const fs::path& baked = watch->options_.baked;
  // Watches are set before anything is read, so that no change falls between reading and watching.
  watch->inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watch->stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (watch->inotify_ < 0 || watch->stop_ < 0) return std::unexpected(Error(kind_of_errno(errno), std::strerror(errno)).context("watch the bake"));
  watch->add_watches();
  watch->archives_changed_ = false;

  // The first snapshot refuses what a start refuses, with the messages it always had.
  auto manifest = read_manifest(baked);
  if (!manifest) return std::unexpected(std::move(manifest).error().context(fmt::format("check --baked `{}`", baked.native())));
  if (auto listed = list_placement_files(baked); !listed) return std::unexpected(std::move(listed).error());
  auto world = open_shared_world(*manifest, watch->options_.dat_dir, baked);
  if (!world) return std::unexpected(std::move(world).error());
  watch->world_ = std::move(*world);
  auto first = watch->take_snapshot();
  if (first->state == "refused") return std::unexpected(Error(ErrorKind::Refused, first->reason).context(fmt::format("check --baked `{}`", baked.native())));
  watch->current_ = std::move(first);
  watch->thread_ = std::thread([w = watch.get()] { w->watch(); });
  return watch;
}

BakeWatch::~BakeWatch() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (stop_ >= 0) ::close(stop_);
}

std::shared_ptr<const BakeSnapshot> BakeWatch::current() const {
  const std::lock_guard lock(mutex_);
  return current_;
}

void BakeWatch::publish(std::shared_ptr<const BakeSnapshot> snapshot) {
  const std::lock_guard lock(mutex_);
  current_ = std::move(snapshot);
}

void BakeWatch::add_watches() {
  // A directory removed or replaced as a whole loses its watch; it is set again on the new one.
  if (baked_watch_ < 0) baked_watch_ = ::inotify_add_watch(inotify_, options_.baked.c_str(), kChangeEvents | IN_ONLYDIR);
  if (dat_watch_ < 0) {
    dat_watch_ = ::inotify_add_watch(inotify_, options_.dat_dir.c_str(), kChangeEvents | IN_ONLYDIR);
    // Archives seen without a watch may have changed unseen.
    if (dat_watch_ >= 0) archives_changed_ = true;
  }
}

bool BakeWatch::read_events() {
  alignas(inotify_event) char buffer[16384];
  bool changed = false;
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      changed = true;
      if (e->wd == dat_watch_) archives_changed_ = true;
      // The queue overflowed: anything may have changed, the archives too.
      if (e->mask & IN_Q_OVERFLOW) archives_changed_ = true;
      if (e->mask & IN_IGNORED) {
        if (e->wd == baked_watch_) baked_watch_ = -1;
        if (e->wd == dat_watch_) dat_watch_ = -1;
      }
    }
  }
  return changed;
}

std::shared_ptr<const BakeSnapshot> BakeWatch::take_snapshot() {
  const fs::path& baked = options_.baked;
  if (is_being_written(baked)) return unavailable("writing", fmt::format("a bake is writing `{}`", baked.native()));
  auto manifest = read_manifest(baked);
  if (!manifest) {
    std::error_code ec;
    if (!fs::exists(baked / kManifestFileName, ec)) {
      return unavailable("writing", fmt::format("`{}` has no manifest: a bake has not finished writing it", baked.native()));
    }
    return unavailable("refused", manifest.error().joined());
  }
  if (!world_ || archives_changed_ || !input_differences(world_->manifest.inputs(), manifest->inputs()).empty()) {
    // The archives are hashed again only when they, or the bake's record of them, changed. One
    // that did not match stays refused without being read until then; one the system failed to
    // read is tried again, less and less often.
    if (failed_ && !archives_changed_ && input_differences(failed_->inputs, manifest->inputs()).empty() &&
        (!failed_->system || Clock::now() < failed_->retry_at)) {
      return unavailable("refused", failed_->reason);
    }
    archives_changed_ = false;
    world_.reset();
    auto world = open_shared_world(*manifest, options_.dat_dir, baked);
    if (!world) {
      const bool system = world.error().kind() == ErrorKind::Io;
      const auto wait = failed_ && failed_->system && system ? std::min(failed_->wait * 2, kRetryLimit) : kRecheckTime;
      failed_ = FailedOpen{manifest->inputs(), world.error().joined(), system, wait, Clock::now() + wait};
      return unavailable("refused", failed_->reason);
    }
    failed_.reset();
    world_ = std::move(*world);
  }
  auto sha = sha256_regular_file(baked / kManifestFileName);
  if (!sha) return unavailable("refused", sha.error().joined());
  auto listed = list_placement_files(baked);
  if (!listed) return unavailable("refused", listed.error().joined());
  auto etag = bake_etag(baked, *sha, *listed);
  if (!etag) return unavailable("refused", etag.error().joined());

  auto s = std::make_shared<BakeSnapshot>();
  s->ready = true;
  s->state = "ready";
  s->manifest = std::move(*manifest);
  s->manifest_sha256 = std::move(*sha);
  s->listed = std::move(*listed);
  s->etag = std::move(*etag);
  s->world = make_world_source(world_, {baked, s->listed, options_.cache_bytes});
  return s;
}

void BakeWatch::watch() {
  // A change was seen and the bake not read since: it is read once the directories have been
  // quiet for kSettleTime, or kSettleLimit after the first change whatever else happens.
  bool pending = false;
  Clock::time_point first_change{};
  Clock::time_point last_change{};
  Clock::time_point last_look = Clock::now();
  std::string last_reason = current_->reason;
  for (;;) {
    std::optional<Clock::time_point> due;
    if (pending) {
      due = std::min(last_change + kSettleTime, first_change + kSettleLimit);
    } else if (!current()->ready) {
      // Neither a bake releasing its lock nor a directory coming back raises an event here.
      due = last_look + kRecheckTime;
    }
    int wait_ms = -1;
    if (due) wait_ms = static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count()));
    pollfd fds[2] = {{stop_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0 && read_events()) {
      if (!pending) {
        first_change = Clock::now();
        if (current()->ready) {
          // Nothing drawn from the old bake is served once a change is known.
          publish(is_being_written(options_.baked)
                      ? unavailable("writing", fmt::format("a bake is writing `{}`", options_.baked.native()))
                      : unavailable("changing", "the bake changed; it is being read again"));
          logger().info("`{}` or `{}` changed; reading the bake again", options_.baked.native(), options_.dat_dir.native());
        }
      }
      pending = true;
      last_change = Clock::now();
      continue;
    }
    if (!due || Clock::now() < *due) continue;
    pending = false;
    last_look = Clock::now();
    add_watches();
    auto next = take_snapshot();
    if (next->ready) {
      logger().info("serving the bake of {} landblocks in `{}`", next->listed.size(), options_.baked.native());
    } else if (next->reason != last_reason) {
      // A bake that cannot be served is worth a record even without --verbose; one that is being
      // written is not.
      if (next->state == "refused") {
        logger().warn("tiles and the API answer 503 until this changes: {}", next->reason);
      } else {
        logger().info("tiles and the API answer 503 while {}", next->reason);
      }
    }
    last_reason = next->reason;
    publish(std::move(next));
  }
}

}  // namespace marrowvale::view
