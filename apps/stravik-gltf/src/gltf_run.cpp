#include "gltf_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "command_log.hpp"
#include "marrowvale/bake/baked_world.hpp"
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/scene/gltf_scene.hpp"
#include "selection.hpp"

namespace marrowvale::gltf {

namespace fs = std::filesystem;

namespace {

Result<Manifest> read_bake(const fs::path& baked) {
  // A bake that has not finished has no manifest yet, or one its files are overtaking.
  if (is_being_written(baked)) {
    return std::unexpected(Error(ErrorKind::Refused,
                                 "a bake is writing this directory right now; export it once the bake has finished")
                               .context(fmt::format("check --baked `{}`", baked.native())));
  }
  auto manifest = read_manifest(baked);
  if (!manifest) return std::unexpected(std::move(manifest).error().context(fmt::format("check --baked `{}`", baked.native())));
  return manifest;
}

std::string counted(std::uint64_t n, std::string_view what) {
  return fmt::format("{} {}{}", n, what, n == 1 ? "" : "s");
}

// "stravik-gltf done: 9 landblocks, 0 skipped, 812 placements, 14 objects and buildings, 37
// models, 1 missing model → out.glb (1.2 MB)"
std::string summary(const SceneCounts& c, const fs::path& out, std::size_t bytes) {
  std::string line = fmt::format("stravik-gltf done: {}, {} skipped", counted(c.landblocks, "landblock"), c.skipped);
  if (c.not_baked > 0) line += fmt::format(", {} not baked", c.not_baked);
  line += fmt::format(", {}, {} and buildings, {}", counted(c.placements, "placement"),
                      counted(c.objects + c.buildings, "static object"), counted(c.models, "model"));
  if (c.missing_models > 0) line += ", " + counted(c.missing_models, "missing model");
  if (c.damaged_models > 0) line += ", " + counted(c.damaged_models, "damaged model");
  if (c.partial_models > 0) line += ", " + counted(c.partial_models, "model") + " with parts left out";
  return line + fmt::format(" → {} ({:.1f} MB)\n", out.native(), static_cast<double>(bytes) / 1e6);
}

}  // namespace

Result<void> replace_file(const fs::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const auto fail = [&](int code) {
    return std::unexpected(os_error(code).context(fmt::format("write {}", path.native())));
  };
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = path;
    temp += fmt::format(".{}.{}.tmp", ::getpid(), counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) return fail(errno);
  }
  int error = 0;
  for (std::size_t done = 0; done < bytes.size() && error == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail(error);
  }
  return {};
}

Result<int> run_gltf(const GltfCli& cli) {
  init_logging("stravik-gltf", cli.verbose);
  auto manifest = read_bake(cli.baked);
  if (!manifest) return std::unexpected(std::move(manifest).error());
  if (manifest->mode == BakeMode::AceCompat && cli.subdivide_given) {
    std::fputs(gltf_usage_error(fmt::format("--subdivide applies to strict bakes; --baked `{}` is an {} bake",
                                            cli.baked.native(), to_string(manifest->mode)))
                   .c_str(),
               stderr);
    return kUsageErrorStatus;
  }
  auto selection = parse_selection(cli.landblocks);
  if (!selection) return std::unexpected(std::move(selection).error());
  if (info_enabled()) {
    logger().info("stravik-gltf: --dat-dir={} --baked={} (region 0x{:08X}, {}) --landblocks={} --out={}",
                  cli.dat_dir.native(), cli.baked.native(), manifest->region_did, to_string(manifest->mode),
                  cli.landblocks, cli.out.native());
  }

  BakedWorldOptions options;
  options.baked_name = "--baked";
  options.dat_dir_name = "--dat-dir";
  auto world = open_baked_world(cli.baked, *manifest, cli.dat_dir, options);
  if (!world) return std::unexpected(std::move(world).error());
  if (info_enabled()) logger().info("archives match the manifest of --baked");

  SceneOptions scene_options;
  scene_options.instancing = cli.instancing;
  scene_options.subdivision = cli.subdivide;
  scene_options.baked_name = "--baked";
  auto scene = export_gltf_scene(*world, cli.baked, *selection, scene_options);
  if (!scene) return std::unexpected(std::move(scene).error());
  for (const std::string& w : scene->warnings) logger().warn("{}", w);
  if (auto written = replace_file(cli.out, scene->glb); !written) return std::unexpected(std::move(written).error());
  std::fputs(summary(scene->counts, cli.out, scene->glb.size()).c_str(), stderr);
  return 0;
}

}  // namespace marrowvale::gltf
