/*
 * Damages finished bakes in known ways and checks that the verifier blames the right file with the
 * right words. Most of the cases sit in one table: each row edits a fresh ace-compat bake, and the
 * same test body checks the directory before and after the edit. Where a row aims at a later
 * check, it also rewrites or copies the sidecar, since a stale digest would be reported as well.
 * The remaining tests cover the order of a report, the command's exit statuses and messages, the
 * summary line, and the reasons for skipping a re-bake.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include <fmt/format.h>

#include "fixture.hpp"
#include "marrowvale/common/version.hpp"

namespace marrowvale {
namespace {

using namespace test;

// The tool version the manifests of these bakes name.
constexpr std::string_view kCliVersion = "stravik-cli/" MARROWVALE_VERSION_STRING;

// A damaged copy of a clean ace-compat bake and what the checker must say about it: every problem
// names one of `files` (names inside the baked directory, or the archive directory's own) and
// says `says` for the first of them.
struct Damage {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  std::function<void(const fs::path& baked, const fs::path& strict, const fs::path& scratch)> damage;
  bool with_dats;
  bool rebake;
  // A multiset, because one file can have several problems: TruncatedFile expects the same name
  // twice.
  std::multiset<std::string> files;
  std::string says;
};

// Writes the form the sidecar check asks for, 64 lower-case digits and a line feed, so an edited
// file passes its digest check and only its contents can be at fault.
void rewrite_sidecar(const fs::path& dir, std::uint16_t lb) {
  write_file(dir / sidecar_of(lb), sha256_hex(read_file(dir / file_of(lb))) + "\n");
}

// Changes one character and leaves the sidecar stale. The key `"x":` is 4 characters long, so `at`
// is the first character of the value; 1 becomes 2 and anything else becomes 1, so the text
// differs while its length stays the same.
void flip_first_digit(const fs::path& file) {
  std::string text = read_file(file);
  const auto at = text.find("\"x\":") + 4;
  text[at] = text[at] == '1' ? '2' : '1';
  write_file(file, text);
}

// Sets `key` of line `line` (from 1) of the landblock's file to `value` and re-vouches for the file,
// so that only the line's value is wrong.
void set_value(const fs::path& dir, std::uint16_t lb, int line, const std::string& key, const std::string& value) {
  std::string text = read_file(dir / file_of(lb));
  std::size_t at = 0;
  for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
  // The 3 covers the two quotes and the colon: for `qx` the value starts 5 characters after the
  // opening quote. It is replaced up to the next comma, so `key` must not be the last one on its
  // line.
  const std::size_t from = text.find("\"" + key + "\":", at) + key.size() + 3;
  text.replace(from, text.find(',', from) - from, value);
  write_file(dir / file_of(lb), text);
  rewrite_sidecar(dir, lb);
}

const Damage kDamages[] = {
    {"ChangedByte", [](auto& d, auto&, auto&) { flip_first_digit(d / file_of(kWithBuildings)); }, false, false,
     {file_of(kWithBuildings)}, "differs from its sidecar"},
    {"TruncatedFile",
     [](auto& d, auto&, auto&) {
       // Dropping the last 7 bytes takes the final line feed and the end of the last record with
       // it. The stale digest is the first of the two problems expected for this file.
       const std::string text = read_file(d / file_of(kWithBuildings));
       write_file(d / file_of(kWithBuildings), text.substr(0, text.size() - 7));
     },
     false, false, {file_of(kWithBuildings), file_of(kWithBuildings)}, "differs from its sidecar"},
    {"MissingSidecar", [](auto& d, auto&, auto&) { fs::remove(d / sidecar_of(kNoObjectRecord)); }, false, false,
     {file_of(kNoObjectRecord)}, "no sidecar"},
    {"WrongSidecar",
     [](auto& d, auto&, auto&) { write_file(d / sidecar_of(kNoObjectRecord), sha256_hex("other") + "\n"); }, false,
     false, {file_of(kNoObjectRecord)}, "differs from its sidecar"},
    {"MalformedSidecar",
     [](auto& d, auto&, auto&) {
       // Upper-case digits still spell the same digest, but the form is refused, and the problem
       // names the sidecar instead of the placement file. The cast is needed because toupper is
       // undefined for negative char values.
       std::string text = read_file(d / sidecar_of(kNoObjectRecord));
       for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       write_file(d / sidecar_of(kNoObjectRecord), text);
     },
     false, false, {sidecar_of(kNoObjectRecord)}, "not 64 lower-case hexadecimal digits and a line feed"},
    {"SidecarOfGigabytes",
     [](auto& d, auto&, auto&) { fs::resize_file(d / sidecar_of(kNoObjectRecord), 4ull << 30); }, false, false,
     {sidecar_of(kNoObjectRecord)}, "longer than 64"},
    {"SidecarWithoutItsFile", [](auto& d, auto&, auto&) { fs::remove(d / file_of(kBadObjectRecord)); }, false, false,
     {sidecar_of(kBadObjectRecord)}, "no placement file"},
    {"LineNotAPlacement",
     [](auto& d, auto&, auto&) {
       std::string text = read_file(d / file_of(kWithBuildings));
       text.insert(text.find('\n') + 1, "{\"obj_id\":\"0x1\"}\n{\"obj_id\":1}\n");
       write_file(d / file_of(kWithBuildings), text);
       rewrite_sidecar(d, kWithBuildings);
     },
     false, false, {file_of(kWithBuildings)}, "line 2: "},
    {"PlacementOffTheLandblock",
     [](auto& d, auto&, auto&) { set_value(d, kWithBuildings, 1, "x", "4194400.000000"); }, false, false,
     {file_of(kWithBuildings)}, "line 1: `x` 4194400.000000 is off the landblock"},
    {"PlacementJustBeyondTheEdge",
     [](auto& d, auto&, auto&) { set_value(d, kWithBuildings, 2, "y", "192.000015"); }, false, false,
     {file_of(kWithBuildings)}, "line 2: `y` 192.000015 is off the landblock"},
    {"PlacementBelowTheEdge", [](auto& d, auto&, auto&) { set_value(d, kWithBuildings, 1, "x", "-0.000001"); },
     false, false, {file_of(kWithBuildings)}, "line 1: `x` -0.000001 is off the landblock"},
    {"PlacementTilted", [](auto& d, auto&, auto&) { set_value(d, kWithBuildings, 2, "qx", "0.700000"); }, false,
     false, {file_of(kWithBuildings)}, "line 2: `qx` 0.700000 is not 0"},
    {"LineOfMegabytes",
     [](auto& d, auto&, auto&) {
       // Three mebibytes before the first line feed, against a limit of 640 bytes for a line.
       write_file(d / file_of(kNoObjectRecord), std::string(3 << 20, '{') + "\n");
       rewrite_sidecar(d, kNoObjectRecord);
     },
     false, false, {file_of(kNoObjectRecord)}, "line 1: longer than 640 bytes"},
    {"ManifestMalformed",
     [](auto& d, auto&, auto&) {
       std::string text = read_file(d / "bake-source.sha256");
       // Replaces the 10 characters of the mode with a word that is no mode, which spoils the
       // manifest's sixth line and leaves the other lines as they were.
       text.replace(text.find("ace-compat"), 10, "fast");
       write_file(d / "bake-source.sha256", text);
     },
     false, false, {"bake-source.sha256"}, "line 6"},
    {"ManifestMissing", [](auto& d, auto&, auto&) { fs::remove(d / "bake-source.sha256"); }, true, true,
     {"bake-source.sha256"}, "missing: the bake did not finish (it was interrupted or failed); bake again"},
    {"ManifestOfAnotherTool",
     [](auto& d, auto&, auto&) {
       std::string text = read_file(d / "bake-source.sha256");
       // The manifest stays well formed and only names another version. The verifier reports that,
       // although `stravik` itself keeps such a manifest when it bakes into the directory again.
       text.replace(text.find(kCliVersion), kCliVersion.size(), std::string(kCliVersion) + ".1");
       write_file(d / "bake-source.sha256", text);
     },
     false, false, {"bake-source.sha256"}, "tool version"},
    {"MoreFilesThanBaked",
     [](auto& d, auto&, auto&) {
       // The file is copied together with its sidecar, so the pair agrees and only the count is
       // off: 4 files against the 3 the manifest names.
       fs::copy_file(d / file_of(kNoObjectRecord), d / file_of(kNotInCell));
       fs::copy_file(d / sidecar_of(kNoObjectRecord), d / sidecar_of(kNotInCell));
     },
     true, false, {"bake-source.sha256"},
     "says 3 landblocks baked but the directory holds 4 placement files; the others may come from an earlier bake: "
     "--rebake checks each one"},
    // The re-bake checks every file itself, so the count alone is no problem; the file it finds
    // unsound is.
    {"MoreFilesThanBakedRebaked",
     [](auto& d, auto&, auto&) {
       fs::copy_file(d / file_of(kNoObjectRecord), d / file_of(kNotInCell));
       fs::copy_file(d / sidecar_of(kNoObjectRecord), d / sidecar_of(kNotInCell));
     },
     true, true, {file_of(kNotInCell)}, "has no terrain record"},
    {"ArchivesDiffer",
     [](auto&, auto&, auto& scratch) {
       // One more byte changes the archive's digest. The re-bake is then skipped, so the archive
       // is the only problem even though the row asks for a re-bake.
       std::ofstream(scratch / "dats" / "client_local_English.dat", std::ios::app) << 'x';
     },
     true, true, {"client_local_English.dat"}, "differs from the manifest's"},
    {"FileMovedToAnotherLandblock",
     [](auto& d, auto&, auto&) {
       // File and sidecar move as a pair, so digest and lines still pass; only baking the
       // landblock again shows that the contents belong to another one.
       fs::copy_file(d / file_of(kWithBuildings), d / file_of(kNoObjectRecord), fs::copy_options::overwrite_existing);
       fs::copy_file(d / sidecar_of(kWithBuildings), d / sidecar_of(kNoObjectRecord),
                     fs::copy_options::overwrite_existing);
     },
     true, true, {file_of(kNoObjectRecord)}, "differs from a re-bake"},
    {"StrictFileInAceCompatBake",
     [](auto& d, auto& strict, auto&) {
       // A sound pair from the other mode: it passes each check that looks at the directory alone
       // and fails only against a re-bake in the manifest's mode.
       fs::copy_file(strict / file_of(kWithBuildings), d / file_of(kWithBuildings),
                     fs::copy_options::overwrite_existing);
       fs::copy_file(strict / sidecar_of(kWithBuildings), d / sidecar_of(kWithBuildings),
                     fs::copy_options::overwrite_existing);
     },
     true, true, {file_of(kWithBuildings)}, "differs from a re-bake"},
    {"EmptiedBake",
     [](auto& d, auto&, auto&) {
       // Each sidecar goes with its file; one left behind would be reported as having no placement
       // file.
       for (const std::uint16_t lb : kBakeable) {
         fs::remove(d / file_of(lb));
         fs::remove(d / sidecar_of(lb));
       }
     },
     true, true, {"bake-source.sha256"}, "says 3 landblocks baked but the directory holds no placement file"},
    {"PortalArchiveZeroed",
     [](auto&, auto&, auto& scratch) {
       const fs::path portal = scratch / "dats" / "client_portal.dat";
       // Keeps the archive's size, so only its contents give it away. The expected single problem
       // also shows that no re-bake is tried on the zeroed archive.
       write_file(portal, std::string(fs::file_size(portal), '\0'));
     },
     true, true, {"client_portal.dat"}, "differs from the manifest's"},
    {"EscapeSequenceInToolVersion",
     [](auto& d, auto&, auto&) {
       std::string text = read_file(d / "bake-source.sha256");
       // Printed raw, these bytes would erase the terminal line and show a summary of 0 problems
       // in its place. The report must spell them out as \x1b, \x0d and \x9b.
       text.replace(text.find(kCliVersion), kCliVersion.size(), "x\x1b[2K\rstravik-verify: 0 problems\x9b");
       write_file(d / "bake-source.sha256", text);
     },
     false, false, {"bake-source.sha256"}, "+ x\\x1b[2K\\x0dstravik-verify: 0 problems\\x9b`"},
    {"NotRegularFiles",
     [](auto& d, auto&, auto&) {
       // A directory, a FIFO and a link to a device take the places of three files. Opening a FIFO
       // to read can block until a writer comes, and /dev/zero never ends, so the verifier must
       // look at the file type before it reads.
       fs::remove(d / "bake-source.sha256");
       fs::create_directory(d / "bake-source.sha256");
       fs::remove(d / file_of(kNoObjectRecord));
       ASSERT_EQ(::mkfifo((d / file_of(kNoObjectRecord)).c_str(), 0644), 0);
       fs::remove(d / sidecar_of(kBadObjectRecord));
       fs::create_symlink("/dev/zero", d / sidecar_of(kBadObjectRecord));
     },
     false, false, {"bake-source.sha256", file_of(kNoObjectRecord), sidecar_of(kBadObjectRecord)},
     "not a regular file"},
};

class DamagedBake : public BakedWorld, public testing::WithParamInterface<Damage> {};

// Both checks run with the row's own options, so whatever the second one reports comes from the
// damage.
TEST_P(DamagedBake, IsReportedAgainstTheFileItConcerns) {
  const Damage& c = GetParam();
  // The clean directory passes the same checks first.
  const VerifyReport clean = check(ace(), c.with_dats, c.rebake);
  // The message is built only when the expectation fails, which is when there is a first problem
  // to format.
  EXPECT_TRUE(clean.problems.empty()) << format_problem(clean.problems.front());
  c.damage(ace(), strict(), scratch.path());

  const VerifyReport report = check(ace(), c.with_dats, c.rebake);
  // Compares names and how often each occurs, not their order; the order has its own test below.
  std::multiset<std::string> files;
  for (const Problem& p : report.problems) files.insert(p.path.filename().string());
  EXPECT_EQ(files, c.files);
  // Must end the test here, since front() on an empty vector is undefined.
  ASSERT_FALSE(report.problems.empty());
  EXPECT_THAT(report.problems.front().what, testing::HasSubstr(c.says));
  for (const Problem& p : report.problems) {
    // The comparison above sees only file names, so this checks that each problem's path also lies
    // in the right directory.
    EXPECT_TRUE(p.path.parent_path() == ace() || p.path.parent_path() == dats()) << format_problem(p);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedBake, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// The damage is done in another order than it is reported. The manifest comes first, then the
// sidecar problems of two landblocks, then the bad line, although kNoObjectRecord stands before
// kBadObjectRecord in kBakeable.
TEST_F(BakedWorld, ReportOrderFollowsTheChecksThenTheLandblocks) {
  fs::remove(ace() / sidecar_of(kBadObjectRecord));
  flip_first_digit(ace() / file_of(kWithBuildings));
  write_file(ace() / file_of(kNoObjectRecord), "not json\n");
  // With a matching sidecar this file passes the digest check, so its problem belongs to the later
  // check of lines.
  rewrite_sidecar(ace(), kNoObjectRecord);
  std::ofstream(ace() / "bake-source.sha256", std::ios::app) << "extra\n";
  const VerifyReport report = check(ace(), false, false);
  std::vector<std::string> got;
  for (const Problem& p : report.problems) got.push_back(p.path.filename().string());
  EXPECT_EQ(got, (std::vector<std::string>{"bake-source.sha256", file_of(kWithBuildings), file_of(kBadObjectRecord),
                                           file_of(kNoObjectRecord)}));
  // Landblocks with problems count as checked too.
  EXPECT_EQ(report.landblocks, 3u);
}

TEST_F(BakedWorld, CommandExitsZeroOnACleanBakeAndOneWithEveryProblemListed) {
  fs::create_directory(ace() / "notes");  // not part of a bake: ignored
  write_file(ace() / "README", "x");
  auto r = run_verify(scratch.path(), {"--baked", ace().string(), "--dat-dir", dats().string(), "--rebake"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "stravik-verify: 3 landblocks checked (files and lines, archives, re-bake), 0 problems\n");

  fs::remove(ace() / sidecar_of(kNoObjectRecord));
  flip_first_digit(ace() / file_of(kWithBuildings));
  // Without --dat-dir neither the archives nor a re-bake is checked, so the summary names only
  // files and lines.
  r = run_verify(scratch.path(), {"--baked", ace().string()});
  EXPECT_EQ(r.status, 1);
  const fs::path a = ace() / file_of(kWithBuildings);
  const std::string b = (ace() / file_of(kNoObjectRecord)).string();
  // The digests in the first line are not spelled out here; the start fixes the file and the kind
  // of problem, and the end fixes the last problem and the summary.
  EXPECT_THAT(r.err, testing::StartsWith(a.string() + ": SHA-256 "));
  EXPECT_THAT(r.err, testing::EndsWith("\n" + b +
                                       ": no sidecar\nstravik-verify: 3 landblocks checked (files and lines), 2 "
                                       "problems\n"));
}

// Status 2 marks a mistake in the options or in --dat-dir, and status 1 a --baked that is no
// directory, which is also the status of a bake with problems.
TEST_F(BakedWorld, CommandRefusesWhatItCannotCheck) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  // A regular file, for the cases where a path exists but is not a directory.
  write_file(scratch.path() / "plain", "");
  const Case cases[] = {
      {{}, 2, "error: the following required options were not provided:\n  --baked <DIR>"},
      {{"--baked", ace().string(), "--rebake"}, 2, "error: --rebake needs --dat-dir <PATH>"},
      {{"--baked", ace().string(), "--bogus"}, 2, "error: "},
      // A flag takes no value, not even one that means what the flag means.
      {{"--baked", ace().string(), "--verbose=true"}, 2, "error: verbose was given a disallowed flag override"},
      {{"--baked", ace().string(), "--rebake=", "--dat-dir", "d"}, 2, "error: rebake was given a disallowed"},
      // An empty value is a value: it never takes the next option as its own.
      {{"--baked=", "--dat-dir", "d"}, 1, "Error: --baked `` is not a directory\n"},
      {{"--baked", (scratch.path() / "plain").string()}, 1,
       "Error: --baked `" + (scratch.path() / "plain").string() + "` is not a directory\n"},
      {{"--baked", (scratch.path() / "none").string()}, 1, "Error: --baked `"},
      // A --dat-dir that cannot hold the archives is the command line's mistake, not a problem of the bake.
      {{"--baked", ace().string(), "--dat-dir", (scratch.path() / "none").string()}, 2,
       "Error: --dat-dir `" + (scratch.path() / "none").string() + "` is not a directory\n"},
      {{"--baked", ace().string(), "--dat-dir", (scratch.path() / "plain").string(), "--rebake"}, 2,
       "Error: --dat-dir `" + (scratch.path() / "plain").string() + "` is not a directory\n"},
      {{"--baked", ace().string(), "--dat-dir", ace().string()}, 2,
       "Error: --dat-dir `" + ace().string() + "` holds no client_portal.dat\n"},
  };
  for (const Case& c : cases) {
    const auto r = run_verify(scratch.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, testing::StartsWith(c.err_start));
    // These messages are compared whole, which shows that the command stops there and prints no
    // problems or summary after them.
    if (c.err_start.starts_with("Error: --dat-dir")) {
      EXPECT_EQ(r.err, c.err_start);
    }
  }
}

// Needs no bake, as the reports are written out by hand. The rows cover singular and plural for
// both counts, and a skipped re-bake, whose reason follows a semicolon inside the parentheses.
TEST(VerifySummary, NamesTheChecksThatRanAndWhyAReBakeWasSkipped) {
  const struct {
    VerifyReport report;
    const char* says;
  } cases[] = {
      {{1, {{"a", "b"}}, false, false, std::nullopt}, "stravik-verify: 1 landblock checked (files and lines), 1 problem"},
      {{2, {}, true, true, std::nullopt},
       "stravik-verify: 2 landblocks checked (files and lines, archives, re-bake), 0 problems"},
      {{0, {{"a", "b"}, {"c", "d"}}, true, false, "the archives differ from the manifest's"},
       "stravik-verify: 0 landblocks checked (files and lines, archives; re-bake skipped: the archives differ from "
       "the manifest's), 2 problems"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_summary(c.report), c.says);
}

TEST_F(BakedWorld, ReBakeSkippedSaysWhy) {
  std::ofstream(dats() / "client_local_English.dat", std::ios::app) << 'x';
  VerifyReport report = check(ace(), true, true);
  // Comparing the archives counts as checking them even when they differ; what the difference
  // prevents is the re-bake.
  EXPECT_TRUE(report.archives_checked);
  EXPECT_FALSE(report.rebaked);
  EXPECT_EQ(report.rebake_skipped, "the archives differ from the manifest's");
  // Without a manifest there are no digests to compare the archives with, so that check does not
  // run either. The archive is still changed, but the reason given is now the missing manifest.
  fs::remove(ace() / "bake-source.sha256");
  report = check(ace(), true, true);
  EXPECT_FALSE(report.archives_checked);
  EXPECT_EQ(report.rebake_skipped, "no manifest to take the region and mode from");
}

// The re-bake's own warnings (an undecodable object record) come under the checker's name.
TEST_F(BakedWorld, LogRecordsCarryTheCheckersName) {
  const auto r = run_verify(scratch.path(), {"--baked", ace().string(), "--dat-dir", dats().string(), "--rebake",
                                             "--verbose"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, testing::HasSubstr(" stravik-verify] "));
  // The bracket right after the name keeps this from matching `stravik-verify]`, so it finds only
  // records logged under the baker's name.
  EXPECT_THAT(r.err, testing::Not(testing::HasSubstr(" stravik] ")));
}

}  // namespace
}  // namespace marrowvale
