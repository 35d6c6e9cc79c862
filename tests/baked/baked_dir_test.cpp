/*
 * Checks the readers of a baked directory against the writer and against damaged input. Text from
 * the writer, or a good line spelled out by hand, is parsed back and compared. The same good text
 * is then spoiled by one edit at a time, and each edit must be refused with an error that holds a
 * given phrase. The remaining tests put files, pipes, links and directories on disk to show how
 * the readers find, open and stream them, and which errors let reading go on.
 */
#include "marrowvale/baked/baked_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "fixed6.hpp"
#include "marrowvale/baked/writer.hpp"
#include "support/helpers.hpp"

namespace marrowvale {
namespace {

using test::ScratchDir;
using test::write_file;

// The fixed fields are an upright turn of about 45 degrees (cosine and sine of 22.5), a scale of
// 1.25 and cell 4, 1. With x 104.25, y 33.125 and z 61.5 the line is the one in kGoodLine.
SceneryPlacement placement(std::uint32_t id, float x, float y, float z) {
  return {id, x, y, z, 0.923880f, 0.0f, 0.0f, 0.382683f, 1.25f, 4, 1, 0};
}

// The writer ends a line with a line feed, which parse_placement_line() does not take, so it is
// cut off.
std::string line_of(const SceneryPlacement& p) {
  std::string line = placement_line(p);
  line.pop_back();
  return line;
}

// Spelled out by hand, so the refusal table does not depend on the writer.
const char* const kGoodLine =
    R"({"obj_id":"0x02000C3A","x":104.250000,"y":33.125000,"z":61.500000,"qw":0.923880,"qx":0.000000,)"
    R"("qy":0.000000,"qz":0.382683,"scale":1.250000,"source_cell_x":4,"source_cell_y":1,"source_obj_idx":0})";

TEST(ParsePlacementLine, ReadsBackWhatTheBakeWrites) {
  // Only x and y are held to the landblock, 0 to 192 inclusive, which is why FLT_MAX and -5 can
  // stand as z.
  const SceneryPlacement cases[] = {
      placement(0x02000C3A, 104.25f, 33.125f, 61.5f),
      placement(0xFFFFFFFF, -0.0f, 1e-7f, FLT_MAX),
      {0x01000001, 1.0f, 2.0f, 3.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 8, 8, 4294967295u},
      // The landblock's very edges and an upright turn written with a negative zero still are placements.
      {0x01000002, 192.0f, 0.0f, -5.0f, -1.0f, -0.0f, -0.0f, 0.0f, 0.5f, 0, 0, 0},
  };
  for (const SceneryPlacement& p : cases) {
    const std::string line = line_of(p);
    auto parsed = parse_placement_line(line);
    ASSERT_TRUE(parsed) << line << ": " << parsed.error();
    // Compares text and not structs, because six decimals lose detail: an y of 1e-7 is written as
    // 0.000000 and comes back as 0.
    EXPECT_EQ(line_of(*parsed), line);
  }
  // A negative value too small to show is written "-0.000000" and reads back as a negative zero.
  auto tiny = parse_placement_line(line_of(placement(0x1, 0.0f, 192.0f, -1e-7f)));
  ASSERT_TRUE(tiny) << tiny.error();
  // Negative zero equals zero, so the sign has to be tested separately.
  EXPECT_TRUE(tiny->z == 0.0f && std::signbit(tiny->z));

  auto parsed = parse_placement_line(kGoodLine);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->obj_id, 0x02000C3Au);
  EXPECT_EQ(parsed->x, 104.25f);
  EXPECT_EQ(parsed->source_cell_x, 4u);
}

TEST(ParsePlacementLine, RefusesAnythingTheBakeWouldNotWrite) {
  const std::string good = kGoodLine;
  // Replaces the first match only, and throws if the text is not found, so a mistyped edit cannot
  // pass unnoticed. The quote in front of x keeps that edit from hitting qx.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string line = good;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  struct Case {
    std::string line;
    std::string why;  // a part of the error text
  };
  // The parser compares raw text: an escaped underscore or letter is refused although it decodes
  // to the expected one, and a stray blank shows up in the quoted value. The first number too
  // large for a float lies exactly halfway between FLT_MAX and 2^128, where rounding goes up.
  // Limits are tried just past their edge: cell 9 after 8, index 4294967296 after 4294967295, and
  // x at 192.000100.
  const Case cases[] = {
      {"", "not a JSON object"},
      {good.substr(0, good.size() - 1), "not a JSON object"},
      {good + "x", "not a JSON object"},
      {good + "{}", "more after the object"},
      {with("\"x\":", "\"x\": "), "`x`  104.250000 is not a number with six decimals"},
      {with(",\"y\"", ", \"y\""), "key 3 is not `y`"},
      {with("obj_id", "obj\\u005fid"), "key 1 is not `obj_id`"},
      {with("0x02000C3A", "0x02000\\u0043\\u0033A"), "`obj_id`"},
      {with("\"x\":104.250000,\"y\":33.125000", "\"y\":33.125000,\"x\":104.250000"), "key 2 is not `x`"},
      {with(",\"source_obj_idx\":0", ""), "key 12"},
      {with("\"source_obj_idx\":0", "\"source_obj_idx\":0,\"extra\":1"), "more keys than a placement has"},
      {with("}", "}}"), "more after the object"},
      {with("104.250000", "104.25000"), "`x` 104.25000 is not a number with six decimals"},
      {with("104.250000", "1.0425e2"), "six decimals"},
      {with("104.250000", "340282356779733661637539395458142568448.000000"), "beyond the range of a float"},
      {with("104.250000", "-3402823567797336616375393954581425684480.000000"), "beyond the range of a float"},
      {with("104.250000", "0104.250000"), "six decimals"},
      {with("104.250000", "\"104.250000\""), "six decimals"},
      {with("0x02000C3A", "0x02000c3a"), "`obj_id`"},
      {with("0x02000C3A", "0x2000C3A"), "`obj_id`"},
      {with("\"0x02000C3A\"", "33557562"), "`obj_id`"},
      {with("\"source_cell_x\":4", "\"source_cell_x\":9"), "`source_cell_x` 9 is above 8"},
      {with("\"source_cell_y\":1", "\"source_cell_y\":01"), "`source_cell_y` 01 is not a plain decimal"},
      {with("\"source_cell_y\":1", "\"source_cell_y\":-1"), "plain decimal"},
      {with("\"source_obj_idx\":0", "\"source_obj_idx\":4294967296"), "is above 4294967295"},
      {with("\"source_obj_idx\":0", "\"source_obj_idx\":0.0"), "plain decimal"},
      {with("104.250000", "4194400.000000"), "`x` 4194400.000000 is off the landblock"},
      {with("104.250000", "192.000100"), "`x` 192.000100 is off the landblock"},
      {with("33.125000", "-0.000001"), "`y` -0.000001 is off the landblock"},
      {with("\"qx\":0.000000", "\"qx\":0.700000"), "`qx` 0.700000 is not 0"},
      {with("\"qy\":0.000000", "\"qy\":-0.000001"), "`qy` -0.000001 is not 0"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_placement_line(c.line);
    // The error may be read only once parsing is known to have failed, so this check ends the
    // test.
    ASSERT_FALSE(parsed) << c.line;
    EXPECT_NE(parsed.error().find(c.why), std::string::npos) << c.line << "\n  gave: " << parsed.error();
  }
}

// Each hash repeats one letter of its own, so an edit can find the line it is meant for.
const Manifest kFacts{{std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c')},
                      std::string(kBakeToolVersion),
                      0x13000000,
                      BakeMode::Strict,
                      3,
                      1};

TEST(ParseManifest, ReadsBackWhatTheBakeWrites) {
  auto m = parse_manifest(format_manifest(kFacts));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, kFacts);
  // The fields are checked one by one as well, since the comparison above would not notice a field
  // left out of the equality operator.
  EXPECT_EQ(m->tool_version, kBakeToolVersion);
  EXPECT_EQ(m->region_did, 0x13000000u);
  EXPECT_EQ(m->mode, BakeMode::Strict);
  EXPECT_EQ(m->baked, 3u);
  EXPECT_EQ(m->skipped, 1u);
}

TEST(ParseManifest, RefusesAnythingTheBakeWouldNotWrite) {
  const std::string good = format_manifest(kFacts);
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {"", "line 1 (`client_portal.dat`) is missing"},
      {good.substr(0, good.size() - 1), "line 7 has no line feed"},
      {good.substr(0, good.find("landblocks")), "line 7 (`landblocks`) is missing"},
      {good + "extra\tline\n", "more than seven lines"},
      {with(std::string(64, 'a'), std::string(64, 'A')), "line 1: "},
      {with(std::string(64, 'b'), std::string(63, 'b')), "line 2: "},
      {with("client_local_English.dat\t", "client_local_English.dat "), "line 3 is not"},
      {with("\n", "\r\n"), "line 1: "},
      {with("0x13000000", "0x13000000a"), "line 5: "},
      {with("0x13000000", "0x1300000a"), "line 5: "},
      {with("strict", "Strict"), "line 6: `Strict` is not a bake mode"},
      {with("3 baked", "03 baked"), "line 7: "},
      {with("1 skipped", "1 skipped "), "line 7: "},
      {with("bake-tool-version\t" + std::string(kBakeToolVersion), "bake-tool-version\t"), "line 4: "},
  };
  for (const Case& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().find(c.why), std::string::npos) << c.text << "\n  gave: " << m.error();
  }
}

TEST(ReadManifest, MissingOversizedAndNonRegularManifestsFail) {
  ScratchDir dir;
  EXPECT_FALSE(read_manifest(dir.path()));
  // 5000 bytes is over the limit of 4096, so the size is reported and not the contents. The last
  // entry of the error chain is the innermost cause.
  write_file(dir.path() / kManifestFileName, std::string(5000, 'x'));
  auto big = read_manifest(dir.path());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().chain().back(), "larger than 4096 bytes");

  // mkfifo fails on a name that is in use, so the oversized file has to go first.
  std::filesystem::remove(dir.path() / kManifestFileName);
  ASSERT_EQ(::mkfifo((dir.path() / kManifestFileName).c_str(), 0600), 0);
  auto fifo = read_manifest(dir.path());  // must not wait for a writer
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().chain().back(), "not a regular file");

  std::filesystem::remove(dir.path() / kManifestFileName);
  write_file(dir.path() / kManifestFileName, format_manifest(kFacts));
  auto ok = read_manifest(dir.path());
  ASSERT_TRUE(ok) << ok.error().report();
  EXPECT_EQ(ok->mode, BakeMode::Strict);
}

TEST(ListPlacementFiles, OnlyTheBakesOwnNamesInOrder) {
  ScratchDir dir;
  // A listed name has a small 0x, four upper case digits and the exact ending. The files are
  // empty, so the names alone decide, and 0x00FF is created second but must be listed first.
  for (const char* name : {"0xA9B4.scenery.jsonl", "0x00FF.scenery.jsonl", "0x00FF.scenery.jsonl.sha256",
                           "0xa9b5.scenery.jsonl", "0XA9B6.scenery.jsonl", "0xA9B.scenery.jsonl", "notes.txt"}) {
    write_file(dir.path() / name, "");
  }
  auto ids = list_placement_files(dir.path());
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::uint16_t>{0x00FF, 0xA9B4}));
  // A missing directory is an error, not an empty list.
  EXPECT_FALSE(list_placement_files(dir.path() / "missing"));
}

TEST(PlacementFileReader, StreamsEveryLineAcrossBufferRefillsAndShowsEveryByte) {
  ScratchDir dir;
  std::string bytes;
  std::vector<SceneryPlacement> written;
  for (std::uint32_t i = 0; i < 2000; ++i) {  // several 64 KiB buffers
    // x stays within 0 to 191 and grows from one digit to three, so lines differ in length and
    // buffers end at varying places in them. These values survive six decimals exactly, which lets
    // the structs be compared below.
    written.push_back(placement(0x02000000 + i, static_cast<float>(i % 192), 1.5f, -3.25f));
    bytes += placement_line(written.back());
  }
  write_file(dir.path() / "f", bytes);
  auto reader = PlacementFileReader::open(dir.path() / "f");
  ASSERT_TRUE(reader);
  std::string seen;
  // Set before the first next(), so no chunk passes unseen.
  reader->observe([&](std::span<const char> chunk) { seen.append(chunk.data(), chunk.size()); });
  std::vector<SceneryPlacement> read;
  while (true) {
    auto p = reader->next();
    ASSERT_TRUE(p) << p.error().report();
    // A result without a placement is the end of the file, while a failed result is an error.
    if (!*p) break;
    read.push_back(**p);
  }
  EXPECT_EQ(read, written);
  EXPECT_EQ(reader->line_number(), 2000u);
  EXPECT_EQ(seen, bytes);
}

TEST(PlacementFileReader, ErrorsNameTheLine) {
  const std::string good = placement_line(placement(1, 2, 3, 4));
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The limit of 640 counts the line feed: 639 characters and a line feed are read and then
  // refused as JSON, 640 and a line feed are too long.
  const Case cases[] = {
      {good + good + "{\"x\":1}\n" + good, "line 3: key 1 is not `obj_id`"},
      {good + "\n", "line 2: not a JSON object"},
      {good + good.substr(0, good.size() - 1), "line 2: no line feed at the end of the file"},
      {good + std::string(4 << 20, 'x') + "\n", "line 2: longer than 640 bytes"},  // never buffered whole
      {std::string(639, 'x') + "\n", "line 1: not a JSON object"},
      {std::string(640, 'x') + "\n", "line 1: longer than 640 bytes"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.path() / "f", c.bytes);
    auto reader = PlacementFileReader::open(dir.path() / "f");
    ASSERT_TRUE(reader);
    std::string error;
    for (int i = 0; i < 10 && error.empty(); ++i) {
      auto p = reader->next();
      if (!p) error = p.error().message();
      else if (!*p) break;
    }
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    // An error that leaves no next line to find stays; a bad line is passed and reading goes on.
    auto again = reader->next();
    if (c.error.find("longer") != std::string::npos || c.error.find("line feed") != std::string::npos) {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message(), error);
    } else {
      // Success here is either the next placement or the end of the file, as in the case where the
      // bad line is the last.
      EXPECT_TRUE(again);
    }
  }
}

TEST(PlacementFileReader, RefusesWhatIsNotARegularFileWithoutWaiting) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.path() / "fifo", dir.path() / "link");
  std::filesystem::create_directory(dir.path() / "dir");
  // Joining an absolute path replaces the directory, so the last name opens the real /dev/null.
  // The link is judged by the pipe it leads to.
  for (const char* name : {"fifo", "link", "dir", "/dev/null"}) {
    auto reader = PlacementFileReader::open(dir.path() / name);
    ASSERT_FALSE(reader) << name;
    EXPECT_EQ(reader.error().message(), "not a regular file") << name;
  }
  auto missing = PlacementFileReader::open(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST(PlacementFileReader, EmptyFileHasNoLines) {
  ScratchDir dir;
  write_file(dir.path() / "f", "");
  auto reader = PlacementFileReader::open(dir.path() / "f");
  ASSERT_TRUE(reader);
  auto p = reader->next();
  ASSERT_TRUE(p);
  // The demand for a final line feed does not apply to a file without bytes.
  EXPECT_FALSE(*p);
}

}  // namespace
}  // namespace marrowvale
