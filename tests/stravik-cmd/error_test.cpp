/*
 * Checks how an Error gathers context, prints itself as a report, and takes over failures from the
 * archive reader and the operating system. An Error is a chain of messages with the newest
 * outermost, plus one kind that stays the same as context is added. The report tests build their
 * chains through one helper, while the conversion tests compare chain and kind directly, so
 * wording and classification are pinned separately.
 */
#include "marrowvale/common/error.hpp"
#include "marrowvale/dat/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

namespace marrowvale {
namespace {

// Takes messages outermost first and wraps from the back: {"outer", "c0", "c1"} starts as c1, then
// gains c0, then outer. The list must not be empty, since back() is read first; a single message
// skips the loop.
Error chain_of(const std::vector<std::string>& messages) {
  Error e(ErrorKind::Io, messages.back());
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) e = std::move(e).context(*it);
  return e;
}

TEST(Error, ContextPutsTheNewMessageOutermost) {
  const Error e = Error(ErrorKind::Damaged, "inner").context("middle").context("outer");
  EXPECT_EQ(e.chain(), (std::vector<std::string>{"outer", "middle", "inner"}));
  EXPECT_EQ(e.message(), "outer");
  EXPECT_EQ(e.kind(), ErrorKind::Damaged);
}

TEST(ErrorReport, LayoutDependsOnTheNumberOfCauses) {
  std::vector<std::string> eleven{"outer"};
  std::string eleven_report = "Error: outer\n\nCaused by:\n";
  for (int i = 0; i < 11; ++i) {
    eleven.push_back("c" + std::to_string(i));
    // Indices are right-aligned to five columns, so 10 gets one space less than 9 and the colons
    // line up.
    eleven_report += (i < 10 ? "    " : "   ") + std::to_string(i) + ": c" + std::to_string(i) + "\n";
  }
  // A lone cause is unnumbered. With several, continuation lines are indented seven columns, the
  // width of "    0: ", to sit under the text.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"only"}, "Error: only\n"},
      {{"outer", "cause"}, "Error: outer\n\nCaused by:\n    cause\n"},
      {{"outer", "first\nsecond"}, "Error: outer\n\nCaused by:\n    first\n    second\n"},
      {{"outer", "c0", "c1"}, "Error: outer\n\nCaused by:\n    0: c0\n    1: c1\n"},
      {{"outer", "a\nb", "c"}, "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
      {eleven, eleven_report},
  };
  for (const auto& [messages, report] : cases) EXPECT_EQ(chain_of(messages).report(), report);
}

TEST(Error, FromDatErrorKeepsItsTextItsCauseAndWhatItMeans) {
  const DatError not_found = DatError::NotFound{0x13000000};
  // This and the next value differ only in errno, yet must map to different kinds.
  const DatError missing = IoError::from_errno(ENOENT);
  const DatError failing = IoError::from_errno(EIO);
  const DatError truncated = IoError::eof();
  const DatError corrupt = DatError::Corruption{"block links back"};
  struct Case {
    DatError dat;
    std::vector<std::string> chain;
    ErrorKind kind;
  };
  const Case cases[] = {
      {not_found, {not_found.to_string()}, ErrorKind::NotFound},
      {missing, {missing.to_string(), "No such file or directory (os error 2)"}, ErrorKind::NotFound},
      {failing, {failing.to_string(), "Input/output error (os error 5)"}, ErrorKind::Io},
      {truncated, {truncated.to_string(), "failed to fill whole buffer"}, ErrorKind::Damaged},
      {corrupt, {corrupt.to_string()}, ErrorKind::Damaged},
  };
  for (const Case& c : cases) {
    const Error e = to_error(c.dat);
    EXPECT_EQ(e.chain(), c.chain);
    EXPECT_EQ(e.kind(), c.kind) << c.dat.to_string();
  }
}

TEST(Error, AnOperatingSystemErrorKeepsItsNumberAndMeaning) {
  const std::pair<int, ErrorKind> cases[] = {
      {ENOENT, ErrorKind::NotFound}, {ENOTDIR, ErrorKind::InvalidArgument}, {EISDIR, ErrorKind::InvalidArgument},
      {EACCES, ErrorKind::Io},       {EIO, ErrorKind::Io},                  {ENOSPC, ErrorKind::Io},
  };
  for (const auto& [code, kind] : cases) {
    // The added context proves that kind and code survive wrapping, and that the system's text
    // stays innermost.
    const Error e = os_error(code).context("write x");
    EXPECT_EQ(e.kind(), kind) << code;
    EXPECT_EQ(e.os_code(), code);
    EXPECT_EQ(e.chain().back(), os_error_text(code));
  }
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  // Zero means no system error is behind it.
  EXPECT_EQ(Error(ErrorKind::Io, "x").os_code(), 0);
}

}  // namespace
}  // namespace marrowvale
