#include "startup.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "landblock_spec.hpp"
#include "logging.hpp"
#include "output.hpp"
#include "marrowvale/dat/io_error.hpp"

namespace marrowvale {

namespace {

// mkdir -p, returning errno. The error is the operating system's own for the first directory that
// cannot be made, e.g. ENOTDIR below a regular file.
int make_dirs(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int code = errno;
  if (code == ENOENT) {
    const std::filesystem::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return code;
    if (const int parent_code = make_dirs(parent); parent_code != 0) return parent_code;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    code = errno;
  }
  // Existing directories are fine, including one made by someone else meanwhile; a trailing
  // slash makes mkdir report the same.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return code;
}

}  // namespace

Result<void> create_out_dir(const std::filesystem::path& dir) {
  if (const int code = make_dirs(dir); code != 0) {
    return std::unexpected(
        Error(IoError::from_errno(code).to_string()).context(fmt::format("create --out `{}`", dir.native())));
  }
  return {};
}

std::string run_banner(const RunConfig& config, const std::string& landblocks_text) {
  return fmt::format("stravik: --dat-dir={} --landblocks={} ({} LBs) --region-did=0x{:08X} --mode={} --out={}",
                     config.dat_dir.native(), landblocks_text, config.landblocks.size(), config.region_did,
                     to_string(config.mode), config.out.native());
}

Result<RunConfig> prepare_run(const Cli& cli) {
  RunConfig config;
  config.dat_dir = cli.dat_dir;
  config.out = cli.out;
  config.throttle_ms = cli.throttle_ms;
  config.verbose = cli.verbose;

  auto region = parse_hex_u32(cli.region_did);
  if (!region) return std::unexpected(std::move(region.error()));
  config.region_did = *region;

  auto landblocks = parse_landblock_spec(cli.landblocks);
  if (!landblocks) return std::unexpected(std::move(landblocks.error()));
  config.landblocks = std::move(*landblocks);

  auto mode = bake_mode_from_str(cli.mode);
  if (!mode) return std::unexpected(Error(fmt::format("--mode parse error: {}", mode.error())));
  config.mode = *mode;

  if (info_enabled()) logger().info(run_banner(config, cli.landblocks));

  if (auto created = create_out_dir(config.out); !created) return std::unexpected(std::move(created.error()));
  auto lock = lock_out_dir(config.out);
  if (!lock) return std::unexpected(std::move(lock).error());
  config.out_lock = std::make_shared<const OutDirLock>(std::move(*lock));
  return config;
}

Result<void> run(const Cli& cli) {
  init_logging(cli.verbose);
  auto config = prepare_run(cli);
  if (!config) return std::unexpected(std::move(config.error()));
  return bake_run(*config);
}

}  // namespace marrowvale
