#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup_values.h"
#include "shell/desktop_app/setup_app.h"

namespace quorvel::shell::desktop_app {
namespace {

TEST(SetupRules, TheMainWindowStaysHiddenOnlyWhenStartingHiddenWithATray) {
  struct Case {
    bool start_hidden_option;
    bool no_tray_option;
    bool start_hidden_setting;
    bool show_tray_icon_setting;
    bool tray_host_running;
    bool hidden;
  };
  const std::vector<Case> cases{
      {true, false, false, true, true, true},    {false, false, true, true, true, true},
      {true, true, false, true, true, false},    {false, false, true, false, true, false},
      {true, false, true, false, true, false},   {false, false, false, true, true, false},
      {false, true, true, true, true, false},    {true, false, false, true, false, false},
      {false, false, true, true, false, false},
  };
  for (const auto& c : cases) {
    CliArgs args;
    args.start_hidden = c.start_hidden_option;
    args.no_tray = c.no_tray_option;
    EXPECT_EQ(starts_hidden_in_tray(args, c.start_hidden_setting, c.show_tray_icon_setting, c.tray_host_running),
              c.hidden)
        << c.start_hidden_option << c.no_tray_option << c.start_hidden_setting << c.show_tray_icon_setting
        << c.tray_host_running;
  }
}

TEST(SetupRules, TheFileLogLevelFollowsTheSettingUnlessTheDebugOptionAsksForTrace) {
  using settings::LogLevel;
  const std::vector<std::pair<LogLevel, std::uint8_t>> levels{{LogLevel::Trace, core::kLevelTrace},
                                                              {LogLevel::Debug, core::kLevelDebug},
                                                              {LogLevel::Info, core::kLevelInfo},
                                                              {LogLevel::Warn, core::kLevelWarn},
                                                              {LogLevel::Error, core::kLevelError}};
  for (const auto& [setting, limit] : levels) {
    EXPECT_EQ(startup_file_log_level(false, setting), limit);
    EXPECT_EQ(startup_file_log_level(true, setting), core::kLevelTrace);
  }
}

}  // namespace
}  // namespace quorvel::shell::desktop_app
