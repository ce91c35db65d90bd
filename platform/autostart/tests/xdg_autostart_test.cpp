#include "autostart/xdg_autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "autostart/desktop_entry.h"

namespace quorvel::autostart {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscaped) {
  const std::pair<std::string, std::string> arguments[] = {
      {"/usr/bin/quorvel", "/usr/bin/quorvel"},
      {"--start-hidden", "--start-hidden"},
      {"/opt/My Apps/quorvel", "\"/opt/My Apps/quorvel\""},
      {"/opt/100%/quorvel", "/opt/100%%/quorvel"},
      {"/opt/a\"b$c`d\\e", "\"/opt/a\\\"b\\$c\\`d\\\\e\""},
      {"/opt/semi;colon", "\"/opt/semi;colon\""},
      {"", "\"\""},
  };
  for (const auto& [argument, quoted] : arguments) EXPECT_EQ(quote_exec_argument(argument), quoted) << argument;
  // String escapes come on top of the quoting: each backslash doubles again.
  EXPECT_EQ(exec_value({"/opt/a\\b", "--start-hidden"}), "\"/opt/a\\\\\\\\b\" --start-hidden");
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvel-autostart-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    config = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(config, fs::perms::owner_all, ignored);
    fs::remove_all(config, ignored);
  }

  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path config;
};

TEST_F(XdgAutostartTest, EnableWritesAValidEntryOnceAndDisableRemovesIt) {
  const char* ci = std::getenv("CI");
  const bool have_validator = std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
  if (!have_validator && ci && std::string(ci) == "true") FAIL() << "desktop-file-validate is not installed";

  for (const fs::path& executable : {fs::path("/usr/bin/quorvel"), fs::path("/opt/My Apps/100% sure/quorvel")}) {
    SCOPED_TRACE(executable.string());
    XdgAutostart autostart(config, {"app.quorvel.desktop", "Quorvel", executable});
    EXPECT_EQ(autostart.entry_path(), config / "autostart" / "app.quorvel.desktop.desktop");
    ASSERT_EQ(autostart.enable(), std::nullopt);
    ASSERT_TRUE(autostart.enabled());
    const std::string text = read(autostart.entry_path());
    EXPECT_NE(text.find("Exec=" + exec_value({executable.string(), "--start-hidden"}) + "\n"), std::string::npos)
        << text;
    if (have_validator) {
      std::string command = "desktop-file-validate '" + autostart.entry_path().string() + "' 2>&1";
      FILE* pipe = popen(command.c_str(), "r");
      char buffer[512];
      std::string output;
      while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
      int status = pclose(pipe);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
      EXPECT_EQ(output, "");
    }

    // A second enable leaves the file alone.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(autostart.entry_path(), old_time);
    ASSERT_EQ(autostart.enable(), std::nullopt);
    EXPECT_EQ(fs::last_write_time(autostart.entry_path()), old_time);

    ASSERT_EQ(autostart.disable(), std::nullopt);
    EXPECT_FALSE(fs::exists(autostart.entry_path()));
    EXPECT_EQ(autostart.disable(), std::nullopt) << "disabling twice is no error";
  }
}

TEST_F(XdgAutostartTest, AnUnwritableAutostartFolderIsReported) {
  // A file where the folder should be stops even root.
  std::ofstream(config / "autostart") << "not a folder";
  XdgAutostart autostart(config, {"app.quorvel.desktop", "Quorvel", "/usr/bin/quorvel"});
  auto error = autostart.enable();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("cannot create " + (config / "autostart").string() + ": ", 0), 0u) << *error;
  EXPECT_FALSE(autostart.enabled());
}

TEST(XdgAutostartConfig, ConfigHomeThenHome) {
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string saved_config = old_config ? old_config : "";
  const std::string saved_home = old_home ? old_home : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(default_config_dir(), fs::path("/cfg"));
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  EXPECT_EQ(default_config_dir(), fs::path("/home/u/.config"));
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(default_config_dir(), std::nullopt);
  if (old_config) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace quorvel::autostart
