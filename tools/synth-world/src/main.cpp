// synth-world: writes a synthetic game world (client_portal.dat, client_cell_1.dat and
// client_local_English.dat) that the bake accepts, for demos, tests and benchmarks. The same
// arguments always give the same bytes.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "catalogue.hpp"
#include "filler.hpp"
#include "landblocks.hpp"

namespace marrowvale::synth {
namespace {

namespace fs = std::filesystem;

struct SizeProfile {
  std::uint64_t portal_bytes;
  std::uint64_t local_bytes;
  std::string_view landblocks;
};

// The full profile matches a real install: about 600 MB, 1 GB and 40 MB. The cell archive's size
// follows from the landblocks alone (their interior cells are most of it).
constexpr SizeProfile kDemo{16ull << 20, 512ull << 10, "0x2020..0x2727"};
constexpr SizeProfile kFull{600'000'000, 40'000'000, "0x0000..0xFEFE"};

std::optional<std::uint16_t> parse_landblock(std::string_view text, std::string& error) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  std::uint32_t v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v, 16);
  if (text.empty() || r.ec != std::errc{} || r.ptr != end || v > 0xFFFF) {
    error = fmt::format("`{}` is not a landblock id (four hexadecimal digits, e.g. 0xA9B4)", text);
    return std::nullopt;
  }
  // y = 0xFF would give terrain ids the pre-flight takes for modder allocations; the world is
  // 255 × 255 landblocks, x and y from 0x00 to 0xFE.
  if ((v >> 8) == 0xFF || (v & 0xFF) == 0xFF) {
    error = fmt::format("landblock 0x{:04X} lies outside the world (x and y run from 0x00 to 0xFE)", v);
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

// "0xA9B4", a rectangle "0x1010..0x1414" (x outer, y inner, both corners included), or several of
// these separated by commas.
std::optional<std::vector<std::uint16_t>> parse_landblocks(std::string_view selection, std::string& error) {
  std::vector<std::uint16_t> out;
  while (!selection.empty()) {
    const auto comma = selection.find(',');
    const std::string_view part = selection.substr(0, comma);
    selection = comma == std::string_view::npos ? std::string_view{} : selection.substr(comma + 1);
    const auto dots = part.find("..");
    const auto lo = parse_landblock(part.substr(0, dots), error);
    if (!lo) return std::nullopt;
    if (dots == std::string_view::npos) {
      out.push_back(*lo);
      continue;
    }
    const auto hi = parse_landblock(part.substr(dots + 2), error);
    if (!hi) return std::nullopt;
    if ((*hi >> 8) < (*lo >> 8) || (*hi & 0xFF) < (*lo & 0xFF)) {
      error = fmt::format("`{}` is an empty rectangle: both coordinates of the second corner must be at least "
                          "those of the first", part);
      return std::nullopt;
    }
    for (unsigned x = *lo >> 8; x <= (*hi >> 8); ++x) {
      for (unsigned y = *lo & 0xFF; y <= (*hi & 0xFFu); ++y) out.push_back(static_cast<std::uint16_t>(x << 8 | y));
    }
  }
  return out;
}

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Writes one archive under a temporary name and renames it when complete, so an interrupted run
// never leaves an archive that looks finished.
template <class Fill>
DatResult<ArchiveLayout> write_archive(const fs::path& path, std::uint32_t block_size, std::uint32_t dataset,
                                       Fill&& fill) {
  ArchiveWriterOptions options;
  options.block_size = block_size;
  options.header.magic = 0x00005442;
  options.header.dataset = dataset;
  options.header.engine_version = 0x4F;
  options.header.game_version = 0x7D1;
  constexpr std::string_view kVersion = "synth-world";
  std::copy(kVersion.begin(), kVersion.end(), options.header.version_string.begin());
  options.header.version_minor = 1;
  fs::path part = path;
  part += ".part";
  auto w = ArchiveWriter::create(part, options);
  if (!w) return std::unexpected(std::move(w).error());
  if (auto filled = fill(*w); !filled) return std::unexpected(std::move(filled).error());
  auto layout = w->finish();
  if (!layout) return layout;
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) return std::unexpected(DatError::PathError{path, IoError::from_errno(ec.value())});
  return layout;
}

void report(const fs::path& path, const ArchiveLayout& layout) {
  fmt::print(stderr, "synth-world: {} {:.1f} MB, {} records\n", path.string(), mb(layout.file_size),
             layout.entries.size());
}

int run(const fs::path& out, std::uint64_t seed, const std::vector<std::uint16_t>& landblocks,
        const SizeProfile& size, Density density) {
  const auto started = std::chrono::steady_clock::now();
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) {
    fmt::print(stderr, "synth-world: cannot create {}: {}\n", out.string(), ec.message());
    return 1;
  }
  const auto fail = [](const fs::path& path, const DatError& e) {
    fmt::print(stderr, "synth-world: writing {} failed: {}\n", path.string(), e.to_string());
    return 1;
  };

  Catalogue catalogue;
  const fs::path portal_path = out / "client_portal.dat";
  auto portal = write_archive(portal_path, 1024, 1, [&](ArchiveWriter& w) -> DatResult<void> {
    auto cat = add_catalogue(w, seed, density);
    if (!cat) return std::unexpected(std::move(cat).error());
    catalogue = std::move(*cat);
    return add_portal_filler(w, seed, size.portal_bytes, [](std::uint64_t bytes) {
      fmt::print(stderr, "synth-world: portal {:.0f} MB\n", mb(bytes));
    });
  });
  if (!portal) return fail(portal_path, portal.error());
  report(portal_path, *portal);

  const fs::path cell_path = out / "client_cell_1.dat";
  auto cell = write_archive(cell_path, 256, 2, [&](ArchiveWriter& w) -> DatResult<void> {
    const TerrainField field(seed, catalogue);
    const std::size_t every = landblocks.size() >= 2000 ? landblocks.size() / 20 : 0;
    for (std::size_t i = 0; i < landblocks.size(); ++i) {
      const auto records = make_landblock(seed, field, catalogue, landblocks[i]);
      if (auto added = add_landblock(w, seed, records, landblocks[i]); !added) return added;
      if (every > 0 && (i + 1) % every == 0) {
        fmt::print(stderr, "synth-world: cell {}/{} landblocks, {:.0f} MB\n", i + 1, landblocks.size(),
                   mb(w.bytes_written()));
      }
    }
    return {};
  });
  if (!cell) return fail(cell_path, cell.error());
  report(cell_path, *cell);

  const fs::path local_path = out / "client_local_English.dat";
  auto local = write_archive(local_path, 1024, 3, [&](ArchiveWriter& w) {
    return add_local_strings(w, seed, size.local_bytes);
  });
  if (!local) return fail(local_path, local.error());
  report(local_path, *local);

  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  fmt::print(stderr, "synth-world: {} landblocks, seed {}, done in {:.1f} s\n", landblocks.size(), seed,
             took.count());
  return 0;
}

}  // namespace
}  // namespace marrowvale::synth

int main(int argc, char** argv) {
  using namespace marrowvale::synth;
  // Named as it was called: synth-world in the build tree, stravik-synth-world once installed.
  const std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "synth-world";
  CLI::App app{"Writes a synthetic world (client_portal.dat, client_cell_1.dat, client_local_English.dat) "
               "that stravik bakes; the same arguments always give the same bytes.",
               name};
  app.set_version_flag("-V,--version", name + " " MARROWVALE_VERSION);
  std::string out;
  std::uint64_t seed = 0;
  std::string selection;
  std::string size = "demo";
  app.add_option("--out", out, "Directory for the three archives (created if missing)")->required();
  app.add_option("--seed", seed, "Seed of the world")->required();
  app.add_option("--landblocks", selection,
                 "Landblocks to generate: 0xA9B4, a rectangle 0x1010..0x1414, or a comma-separated list of "
                 "these (default: 0x2020..0x2727 for demo, every landblock 0x0000..0xFEFE for full)");
  app.add_option("--size", size, "demo: small archives; full: archives of a real install's size")
      ->check(CLI::IsMember({"demo", "full"}));
  std::string density = "dense";
  app.add_option("--density", density,
                 "dense: the usual scenery; sparse: about half the placements, and most scenery only on "
                 "ground of some slopes")
      ->check(CLI::IsMember({"dense", "sparse"}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11's own statuses for usage errors run from 100 up; the project's commands all say 2.
    return app.exit(e) == 0 ? 0 : 2;
  }

  const SizeProfile& profile = size == "full" ? kFull : kDemo;
  std::string error;
  const auto landblocks = parse_landblocks(selection.empty() ? profile.landblocks : selection, error);
  if (!landblocks) {
    std::fprintf(stderr, "synth-world: --landblocks: %s\n", error.c_str());
    return 2;
  }
  return run(out, seed, *landblocks, profile, density == "sparse" ? Density::Sparse : Density::Dense);
}
