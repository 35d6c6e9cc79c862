#include "marrowvale/bake/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marrowvale {
namespace {

Error chain_of(const std::vector<std::string>& messages) {
  Error e(messages.back());
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) e = std::move(e).context(*it);
  return e;
}

TEST(Error, ContextPutsTheNewMessageOutermost) {
  const Error e = Error("inner").context("middle").context("outer");
  EXPECT_EQ(e.chain(), (std::vector<std::string>{"outer", "middle", "inner"}));
  EXPECT_EQ(e.message(), "outer");
}

TEST(ErrorReport, LayoutDependsOnTheNumberOfCauses) {
  std::vector<std::string> eleven{"outer"};
  std::string eleven_report = "Error: outer\n\nCaused by:\n";
  for (int i = 0; i < 11; ++i) {
    eleven.push_back("c" + std::to_string(i));
    eleven_report += (i < 10 ? "    " : "   ") + std::to_string(i) + ": c" + std::to_string(i) + "\n";
  }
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

TEST(Error, FromDatErrorKeepsItsTextAndItsCause) {
  const DatError not_found = DatError::NotFound{0x13000000};
  const DatError io = IoError::from_errno(2);
  const std::pair<DatError, std::vector<std::string>> cases[] = {
      {not_found, {not_found.to_string()}},
      {io, {io.to_string(), "No such file or directory (os error 2)"}},
  };
  for (const auto& [dat, chain] : cases) {
    EXPECT_EQ(Error::from(dat).chain(), chain);
    EXPECT_EQ(dat.cause().has_value(), chain.size() == 2);
  }
}

}  // namespace
}  // namespace marrowvale
