#include "shell/console_log_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup_values.h"

namespace quorvel::shell {
namespace {

// The most verbose level the filter lets through for a target: 0 when nothing passes.
int verbosity(const ConsoleLogFilter& filter, const std::string& target) {
  int passed = 0;
  for (std::uint8_t level = core::kLevelError; level <= core::kLevelTrace; ++level)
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
      {nullptr, {{tray, core::kLevelInfo}, {audio, core::kLevelInfo}}},
      {"", {{tray, core::kLevelInfo}, {audio, core::kLevelInfo}}},
      {"   ", {{tray, core::kLevelInfo}, {audio, core::kLevelInfo}}},
      {"debug", {{tray, core::kLevelDebug}, {audio, core::kLevelDebug}}},
      {"DeBuG", {{tray, core::kLevelDebug}, {audio, core::kLevelDebug}}},
      {"quorvel_lib::tray=trace,warn", {{tray, core::kLevelTrace}, {audio, core::kLevelWarn}, {"other", core::kLevelWarn}}},
      {"warn,quorvel_lib::tray=trace", {{tray, core::kLevelTrace}, {audio, core::kLevelWarn}}},
      {"a=bogus", {{"a", core::kLevelInfo}, {tray, core::kLevelInfo}}},
      {"tray=debug=info", {{tray, core::kLevelInfo}, {audio, core::kLevelInfo}}},
      {"x/y/z", {{"x", core::kLevelInfo}, {tray, core::kLevelInfo}}},
      {"info/a(", {{tray, core::kLevelInfo}}},
      {",", {{tray, core::kLevelError}, {audio, core::kLevelError}}},
      {" , ,", {{tray, core::kLevelError}}},
      {"/pattern", {{tray, core::kLevelError}}},
      {"info/pat", {{tray, core::kLevelInfo}, {audio, core::kLevelInfo}}},
      {"foo", {{"foo", core::kLevelTrace}, {"foobar::x", core::kLevelTrace}, {tray, 0}}},
      {"foo=", {{"foo", core::kLevelTrace}, {tray, 0}}},
      {"quorvel_lib=off", {{tray, 0}, {"other", 0}}},
      {"quorvel_lib=error, quorvel_lib::managers=debug ,quorvel_lib::managers::audio=off",
       {{tray, core::kLevelError}, {"quorvel_lib::managers::model", core::kLevelDebug}, {audio, 0}}},
      // Equal prefix lengths keep their written order, so the later one wins.
      {"abc=warn,abd=debug,abc=trace", {{"abc", core::kLevelTrace}, {"abd", core::kLevelDebug}}},
      // A shorter, later directive does not override a longer one.
      {"quorvel_lib::tray=error,quorvel_lib=trace", {{tray, core::kLevelError}, {audio, core::kLevelTrace}}},
      {"\xff", {{tray, core::kLevelInfo}}},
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
  const std::vector<FilterDirective> expected{{std::nullopt, core::kLevelWarn},
                                              {"ab", core::kLevelInfo},
                                              {"cd", core::kLevelDebug},
                                              {"quorvel_lib::tray", core::kLevelTrace}};
  EXPECT_EQ(parsed.filter->directives(), expected);
}

}  // namespace
}  // namespace quorvel::shell
