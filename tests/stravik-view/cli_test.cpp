// The command line of stravik-view: defaults, strict numbers and addresses, usage errors with 2.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marrowvale/common/version.hpp"
#include "view_cli.hpp"

namespace marrowvale::view {
namespace {

// Table-driven checks of parse_view_cli, which takes the arguments without the program name and
// returns either the parsed settings or an error carrying an exit status and the text for each
// output stream. Accepted rows are added to these two required options, so a row states only what
// it changes. Refused rows carry their whole argument list, because some of them leave a required
// option out. Requests for help and version also come back through the error side, with their text
// in `out`.
const std::vector<std::string> kRequired{"--dat-dir", "world", "--baked", "baked"};

// Works on a copy, so the shared list stays as it is for the next case. The extra arguments follow
// the required ones: {"--verbose"} gives --dat-dir world --baked baked --verbose.
std::vector<std::string> with_required(std::vector<std::string> extra) {
  std::vector<std::string> args = kRequired;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(ViewCli, DefaultsListenOnLoopbackWithTheDefaultCache) {
  const auto cli = parse_view_cli(kRequired);
  // Stops the test here on failure, since the reads through `cli->` below need a value. The
  // streamed error() is evaluated only when the assertion fails.
  ASSERT_TRUE(cli.has_value()) << cli.error().err;
  EXPECT_EQ(cli->dat_dir, "world");
  EXPECT_EQ(cli->baked, "baked");
  EXPECT_EQ(cli->listen, (ListenAddress{"127.0.0.1", 8080}));
  EXPECT_EQ(cli->cache_mib, 128u);
  EXPECT_FALSE(cli->verbose);
}

// Every row gives all three results, so setting one option is also shown to leave the others at
// their defaults.
struct Accepted {
  std::vector<std::string> extra;
  ListenAddress listen;
  std::uint64_t cache_mib;
  bool verbose;
};

class AcceptedCli : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCli, ReadsTheValues) {
  const Accepted& c = GetParam();
  const auto cli = parse_view_cli(with_required(c.extra));
  ASSERT_TRUE(cli.has_value()) << cli.error().err;
  EXPECT_EQ(cli->listen, c.listen);
  EXPECT_EQ(cli->cache_mib, c.cache_mib);
  EXPECT_EQ(cli->verbose, c.verbose);
}

// Covers both spellings, `--name value` and `--name=value`, and both ends of each range: ports 0
// and 65535, cache sizes 0 and 65536. The brackets around an IPv6 address are dropped, so
// [::1]:8081 gives host ::1.
INSTANTIATE_TEST_SUITE_P(
    Values, AcceptedCli,
    ::testing::Values(Accepted{{"--listen", "127.0.0.1:0"}, {"127.0.0.1", 0}, 128, false},
                      Accepted{{"--listen=0.0.0.0:65535"}, {"0.0.0.0", 65535}, 128, false},
                      Accepted{{"--listen", "[::1]:8081"}, {"::1", 8081}, 128, false},
                      Accepted{{"--listen", "localhost:9000"}, {"localhost", 9000}, 128, false},
                      Accepted{{"--cache-mib", "0", "--verbose"}, {"127.0.0.1", 8080}, 0, true},
                      Accepted{{"--cache-mib=65536"}, {"127.0.0.1", 8080}, 65536, false}));

struct Refused {
  std::vector<std::string> args;
  const char* message;  // part of standard error
};

class RefusedCli : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedCli, IsAUsageErrorWithStatus2) {
  const Refused& c = GetParam();
  const auto cli = parse_view_cli(c.args);
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().status, 2);
  EXPECT_NE(cli.error().err.find(c.message), std::string::npos) << cli.error().err;
  // The usage line must come with every refusal, whatever the specific message is.
  EXPECT_NE(cli.error().err.find("Usage: stravik-view [OPTIONS] --dat-dir <PATH> --baked <DIR>"), std::string::npos)
      << cli.error().err;
}

// With no arguments, both missing options are named in one message. 65537 and port 65536 are each
// one past the limit. Signs and hexadecimal are refused even where the number would fit, as with
// +80 or 0x50. ::1:8080 needs brackets, because its last colon could belong to the address.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedCli,
    ::testing::Values(Refused{{}, "--dat-dir <PATH>\n  --baked <DIR>"},
                      Refused{{"--baked", "b"}, "the following required options were not provided:\n  --dat-dir"},
                      Refused{with_required({"--cache-mib", "-1"}), "expected a decimal integer from 0 to 65536"},
                      Refused{with_required({"--cache-mib", "0x10"}), "expected a decimal integer from 0 to 65536"},
                      Refused{with_required({"--cache-mib", "+5"}), "expected a decimal integer from 0 to 65536"},
                      Refused{with_required({"--cache-mib", "65537"}), "expected a decimal integer from 0 to 65536"},
                      Refused{with_required({"--cache-mib="}), "expected a decimal integer"},
                      Refused{with_required({"--listen", "8080"}), "expected ADDR:PORT"},
                      Refused{with_required({"--listen", "127.0.0.1:65536"}), "expected ADDR:PORT"},
                      Refused{with_required({"--listen", "127.0.0.1:+80"}), "expected ADDR:PORT"},
                      Refused{with_required({"--listen", "127.0.0.1:0x50"}), "expected ADDR:PORT"},
                      Refused{with_required({"--listen", ":8080"}), "expected ADDR:PORT"},
                      Refused{with_required({"--listen", "::1:8080"}), "expected ADDR:PORT"},
                      Refused{with_required({"--listen", "[::1:8080"}), "expected ADDR:PORT"},
                      Refused{with_required({"--listen", "a b:80"}), "expected ADDR:PORT"},
                      Refused{with_required({"--verbose=1"}), "verbose"},
                      Refused{with_required({"--port", "1"}), "--port"}));

// Neither request needs the required options.
TEST(ViewCli, HelpAndVersionAreAnsweredOnStandardOutput) {
  const auto help = parse_view_cli({"--help"});
  ASSERT_FALSE(help.has_value());
  EXPECT_EQ(help.error().status, 0);
  for (const char* option : {"--dat-dir", "--baked", "--listen", "--cache-mib", "--verbose"}) {
    EXPECT_NE(help.error().out.find(option), std::string::npos) << option;
  }
  const auto version = parse_view_cli({"--version"});
  ASSERT_FALSE(version.has_value());
  // Adjacent literals are joined at compile time, so the version macro has to expand to a string
  // literal.
  EXPECT_EQ(version.error().out, "stravik-view " MARROWVALE_VERSION_STRING "\n");
}

}  // namespace
}  // namespace marrowvale::view
