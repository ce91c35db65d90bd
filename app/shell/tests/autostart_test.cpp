#include "shell/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/log_capture.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

TEST(ApplyAutostart, FollowsTheSettingAndLogsWhatFails) {
  std::string pattern = (fs::temp_directory_path() / "quorvel-apply-autostart-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path config = pattern;
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);

  autostart::XdgAutostart entry(config, {"app.quorvel.desktop", "Quorvel", "/usr/bin/quorvel"});
  apply_autostart(entry, true);
  EXPECT_TRUE(entry.enabled());
  apply_autostart(entry, false);
  EXPECT_FALSE(entry.enabled());
  EXPECT_TRUE(capture->messages(core::log::Level::Warn).empty());

  // An autostart folder that cannot be made (a file stands in its place) is logged, not fatal.
  fs::remove_all(config / "autostart");
  std::ofstream(config / "autostart") << "in the way";
  apply_autostart(entry, true);
  auto warnings = capture->messages(core::log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Failed to apply autostart setting (enabled=true): cannot create ", 0), 0u)
      << warnings[0];
  fs::remove_all(config);
}

}  // namespace
}  // namespace quorvel::shell
