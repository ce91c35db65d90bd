#include "shell/console_log_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/startup_values.h"

namespace quorvel::shell {
namespace {

// The most verbose level the filter lets through for a target: 0 when nothing passes.
int verbosity(const ConsoleLogFilter& filter, const std::string& target) {
  int passed = 0;
  for (std::uint8_t level = kLevelError; level <= kLevelTrace; ++level)
    if (filter.passes(target, level)) passed = level;
  return passed;
}

TEST(ConsoleLogFilterTest, EnvironmentValuesGiveTheseLevelsPerTarget) {
  struct Case {
    const char* value;  // nullptr: the variable is unset
    std::vector<std::pair<std::string, int>> expected;
  };
  const std::string tray = "quorvel_lib::tray";
  const std::string audio = "quorvel_lib::managers::audio";
  const std::vector<Case> cases{
      {nullptr, {{tray, kLevelInfo}, {audio, kLevelInfo}}},
      {"", {{tray, kLevelInfo}, {audio, kLevelInfo}}},
      {"   ", {{tray, kLevelInfo}, {audio, kLevelInfo}}},
      {"debug", {{tray, kLevelDebug}, {audio, kLevelDebug}}},
      {"DeBuG", {{tray, kLevelDebug}, {audio, kLevelDebug}}},
      {"quorvel_lib::tray=trace,warn", {{tray, kLevelTrace}, {audio, kLevelWarn}, {"other", kLevelWarn}}},
      {"warn,quorvel_lib::tray=trace", {{tray, kLevelTrace}, {audio, kLevelWarn}}},
      {"a=bogus", {{"a", kLevelInfo}, {tray, kLevelInfo}}},
      {"tray=debug=info", {{tray, kLevelInfo}, {audio, kLevelInfo}}},
      {"x/y/z", {{"x", kLevelInfo}, {tray, kLevelInfo}}},
      {"info/a(", {{tray, kLevelInfo}}},
      {",", {{tray, kLevelError}, {audio, kLevelError}}},
      {" , ,", {{tray, kLevelError}}},
      {"/pattern", {{tray, kLevelError}}},
      {"info/pat", {{tray, kLevelInfo}, {audio, kLevelInfo}}},
      {"foo", {{"foo", kLevelTrace}, {"foobar::x", kLevelTrace}, {tray, 0}}},
      {"foo=", {{"foo", kLevelTrace}, {tray, 0}}},
      {"quorvel_lib=off", {{tray, 0}, {"other", 0}}},
      {"quorvel_lib=error, quorvel_lib::managers=debug ,quorvel_lib::managers::audio=off",
       {{tray, kLevelError}, {"quorvel_lib::managers::model", kLevelDebug}, {audio, 0}}},
      // Equal prefix lengths keep their written order, so the later one wins.
      {"abc=warn,abd=debug,abc=trace", {{"abc", kLevelTrace}, {"abd", kLevelDebug}}},
      // A shorter, later directive does not override a longer one.
      {"quorvel_lib::tray=error,quorvel_lib=trace", {{tray, kLevelError}, {audio, kLevelTrace}}},
      {"\xff", {{tray, kLevelInfo}}},
  };
  for (const auto& c : cases) {
    const ConsoleLogFilter filter = console_filter_from_value(c.value);
    for (const auto& [target, expected] : c.expected)
      EXPECT_EQ(verbosity(filter, target), expected) << (c.value ? c.value : "(unset)") << " for " << target;
  }
}

TEST(ConsoleLogFilterTest, RejectionsNameTheirReason) {
  struct Case {
    std::string directives;
    std::string reason;
  };
  for (const auto& c : std::vector<Case>{{"a=bogus", "unknown level 'bogus'"},
                                         {"a=b=c", "too many '='s in 'a=b=c'"},
                                         {"x/y/z", "too many '/'s"},
                                         {"info/a(", "invalid message pattern"}}) {
    const auto parsed = parse_filter_directives(c.directives);
    EXPECT_FALSE(parsed.filter) << c.directives;
    EXPECT_TRUE(parsed.error.starts_with("invalid logging spec '" + c.directives + "': " + c.reason))
        << parsed.error;
  }
}

TEST(ConsoleLogFilterTest, DirectivesAreSortedByPrefixLengthStably) {
  const auto parsed = parse_filter_directives("quorvel_lib::tray=trace,warn,ab=info,cd=debug");
  ASSERT_TRUE(parsed.filter);
  const std::vector<FilterDirective> expected{{std::nullopt, kLevelWarn},
                                              {"ab", kLevelInfo},
                                              {"cd", kLevelDebug},
                                              {"quorvel_lib::tray", kLevelTrace}};
  EXPECT_EQ(parsed.filter->directives(), expected);
}

}  // namespace
}  // namespace quorvel::shell
