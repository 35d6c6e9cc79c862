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
#include "command_line.hpp"
#include "marrowvale/baked/writer.hpp"
#include "marrowvale/common/version.hpp"
#include "selection.hpp"
#include "filler.hpp"
#include "landblocks.hpp"

namespace marrowvale::synth {
namespace {

namespace fs = std::filesystem;

// The portal and local sizes are targets handed to the code that pads those two archives, and
// there is no cell size to set. The landblocks are text in the grammar of --landblocks and go
// through the same parser as a user's selection, so a profile's default passes the same range
// check. The view does not own its text; both profiles point it at string literals, which live as
// long as the program.
struct SizeProfile {
  std::uint64_t portal_bytes;
  std::uint64_t local_bytes;
  std::string_view landblocks;
};

// The full profile matches a real install: about 600 MB, 1 GB and 40 MB. The cell archive's size
// follows from the landblocks alone (their interior cells are most of it).
constexpr SizeProfile kDemo{16ull << 20, 512ull << 10, "0x2020..0x2727"};
// 0x00 to 0xFE on both axes is 255 × 255 = 65025 landblocks. A corner of 0xFFFF would make
// parse_landblocks reject the profile's own default.
constexpr SizeProfile kFull{600'000'000, 40'000'000, "0x0000..0xFEFE"};

// The bake's selection grammar (an id, a rectangle "0x1010..0x1414", "@file"), several of them
// separated by commas as well; "@" takes the rest of the text, so that a file name may hold commas.
Result<std::vector<std::uint16_t>> parse_landblocks(std::string_view selection) {
  std::vector<std::uint16_t> out;
  while (!selection.empty()) {
    // Without a comma the position is npos, and substr(0, npos) takes all that is left.
    // "0x2020,@a,b.txt" gives "0x2020" first, then "@a,b.txt" whole, so an "@" entry has to come
    // last.
    const auto comma = selection.starts_with('@') ? std::string_view::npos : selection.find(',');
    const std::string_view part = selection.substr(0, comma);
    // The last part must leave the selection empty or the loop would not end. A trailing comma
    // also leaves it empty and adds no further part.
    selection = comma == std::string_view::npos ? std::string_view{} : selection.substr(comma + 1);
    auto ids = parse_selection(part);
    if (!ids) return std::unexpected(std::move(ids).error());
    out.insert(out.end(), ids->begin(), ids->end());
  }
  // y = 0xFF would give terrain ids the pre-flight takes for modder allocations; the world is
  // 255 × 255 landblocks, x and y from 0x00 to 0xFE.
  for (const std::uint16_t lb : out) {
    // Both bytes are tested on their own, once all parts are gathered, so ids read from a file are
    // held to the same limit: 0x20FF fails on its low byte, 0xFF20 on its high byte, and 0xFEFE
    // passes.
    if ((lb >> 8) == 0xFF || (lb & 0xFF) == 0xFF) {
      return std::unexpected(Error(
          ErrorKind::InvalidArgument,
          fmt::format("landblock 0x{:04X} lies outside the world (x and y run from 0x00 to 0xFE)", lb)));
    }
  }
  return out;
}

// Decimal megabytes, while the demo sizes are set in powers of two: its 16 << 20 = 16777216 portal
// bytes read as 16.8 MB.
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
  // Copies the 11 characters and no terminator; std::copy does not check the destination, so a
  // longer text must still fit the header field.
  std::copy(kVersion.begin(), kVersion.end(), options.header.version_string.begin());
  options.header.version_minor = 1;
  fs::path part = path;
  // Appends to the file name itself, where /= would name a child of it. The temporary file
  // therefore sits in the same directory as the final one, and the rename stays within one file
  // system.
  part += ".part";
  auto w = ArchiveWriter::create(part, options);
  if (!w) return std::unexpected(std::move(w).error());
  // A failed fill returns before finish and rename, so an archive already under the final name is
  // left as it was.
  if (auto filled = fill(*w); !filled) return std::unexpected(std::move(filled).error());
  auto layout = w->finish();
  if (!layout) return layout;
  std::error_code ec;
  // The error_code overload reports failure without throwing, so a failed rename reaches the
  // caller as a DatError like every other step.
  fs::rename(part, path, ec);
  if (ec) return std::unexpected(DatError::PathError{path, IoError::from_errno(ec.value())});
  return layout;
}

void report(const fs::path& path, const ArchiveLayout& layout) {
  fmt::print(stderr, "synth-world: {} {:.1f} MB, {} records\n", path.string(), mb(layout.file_size),
             layout.entries.size());
}

// Writes the archives in a fixed order, because the cell archive draws on the catalogue that
// writing the portal produces. The first failure ends the run with status 1; archives finished
// before it keep their final names.
int run(const fs::path& out, std::uint64_t seed, const std::vector<std::uint16_t>& landblocks,
        const SizeProfile& size, Density density, Models models) {
  const auto started = std::chrono::steady_clock::now();
  if (auto created = create_out_dir(out, "--out"); !created) {
    std::fputs(created.error().report().c_str(), stderr);
    return 1;
  }
  const auto fail = [](const fs::path& path, const DatError& e) {
    std::fputs(to_error(e).context(fmt::format("write {}", path.native())).report().c_str(), stderr);
    return 1;
  };

  // Declared outside the portal's lambda because it must outlive that archive: the lambda fills
  // it, and the cell archive's lambda reads it.
  Catalogue catalogue;
  const fs::path portal_path = out / "client_portal.dat";
  auto portal = write_archive(portal_path, 1024, 1, [&](ArchiveWriter& w) -> DatResult<void> {
    auto cat = add_catalogue(w, seed, density, models);
    if (!cat) return std::unexpected(std::move(cat).error());
    catalogue = std::move(*cat);
    // The filler is given the profile's whole portal size, not that size less what the catalogue
    // took.
    return add_portal_filler(w, seed, size.portal_bytes, [](std::uint64_t bytes) {
      fmt::print(stderr, "synth-world: portal {:.0f} MB\n", mb(bytes));
    });
  });
  if (!portal) return fail(portal_path, portal.error());
  report(portal_path, *portal);

  const fs::path cell_path = out / "client_cell_1.dat";
  auto cell = write_archive(cell_path, 256, 2, [&](ArchiveWriter& w) -> DatResult<void> {
    // The field keeps a reference to the catalogue, so it is built only once the portal step has
    // filled it.
    const TerrainField field(seed, catalogue);
    // Zero turns progress lines off, and the test for it below also guards the modulo against
    // dividing by zero. From 2000 landblocks on there are 20 lines: the full world's 65025 / 20
    // gives one every 3251, the last at 65020.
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
  app.set_version_flag("-V,--version", fmt::format("{} {}", name, marrowvale::kVersion));
  std::string out;
  // Kept as text: the option's check and the conversion at the end use the same bounds, which is
  // why the converted value is dereferenced there without a test.
  std::string seed;
  // Stays empty when the option is not given, since the default depends on --size and is known
  // only after parsing.
  std::string selection;
  std::string size = "demo";
  app.add_option("--out", out, "Directory for the three archives (created if missing)")->type_name("<DIR>")->required();
  app.add_option("--seed", seed, "Seed of the world, a decimal from 0 to 18446744073709551615")
      ->type_name("<N>")
      ->required()
      ->check(marrowvale::decimal_in(0, UINT64_MAX));
  app.add_option("--landblocks", selection,
                 "Landblocks to generate, in `stravik`'s syntax (`0xA9B4`, `0x1010..0x1414`, `@list.txt`) or a "
                 "comma-separated list of these. Default: 0x2020..0x2727 for demo, every landblock "
                 "0x0000..0xFEFE for full")
      ->type_name("<LB_SPEC>");
  app.add_option("--size", size, "demo: small archives; full: archives of a real install's size")
      ->type_name("<SIZE>")
      ->capture_default_str()
      ->check(CLI::IsMember({"demo", "full"}));
  std::string density = "dense";
  app.add_option("--density", density,
                 "dense: the usual scenery; sparse: about half the placements, and most scenery only on "
                 "ground of some slopes")
      ->type_name("<DENSITY>")
      ->capture_default_str()
      ->check(CLI::IsMember({"dense", "sparse"}));
  bool shaped = false;
  app.add_flag("--shaped-models", shaped,
               "Models with shapes, to draw the world by: trees, bushes, rocks, an arrow pointing along +x and "
               "houses with pitched roofs; buildings and static objects stand on level ground at varied "
               "headings. Without it, the models are point clouds that only cost the bake what real ones do");
  // Skips the program name, and gives an empty list rather than reading past the array when argc
  // is 0.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // A value here means the program should stop, with the text for each stream and the exit status
  // already decided; no value means the options are set and the run goes on.
  if (auto exit = marrowvale::parse_command_line(app, args)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }

  const SizeProfile& profile = size == "full" ? kFull : kDemo;
  const auto landblocks = parse_landblocks(selection.empty() ? profile.landblocks : selection);
  if (!landblocks) {
    std::string why;
    // Joins the error's messages into one line, with the separator only between them: "a" and "b"
    // become "a: b".
    for (const std::string& m : landblocks.error().chain()) why += (why.empty() ? "" : ": ") + m;
    std::fputs(marrowvale::usage_error(app, "--landblocks: " + why).c_str(), stderr);
    return marrowvale::kUsageErrorStatus;
  }
  // An explicit selection replaces only the profile's landblocks. With --size full and one
  // landblock, the portal and local archives are still written to the full profile's sizes.
  return run(out, *marrowvale::parse_decimal(seed, 0, UINT64_MAX), *landblocks, profile,
             density == "sparse" ? Density::Sparse : Density::Dense, shaped ? Models::Shaped : Models::Random);
}
