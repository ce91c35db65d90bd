#include "shell/app_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "core/startup_values.h"

namespace quorvel::shell {
namespace {

// Sets the variables for the test's duration and restores them after it.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AppFoldersTest, XdgFoldersWinWhenAbsolute) {
  const ScopedEnvironment env({{"HOME", "/home/u"},
                               {"XDG_DATA_HOME", "/x/data"},
                               {"XDG_STATE_HOME", "/x/state"},
                               {"XDG_CACHE_HOME", "/x/cache"},
                               {"HF_HOME", std::nullopt}});
  EXPECT_EQ(platform_data_folder().path, "/x/data/app.quorvel.desktop");
  EXPECT_EQ(platform_log_folder().path, "/x/state/app.quorvel.desktop/logs");
  EXPECT_EQ(model_hub_home().path, "/x/cache/huggingface");
}

TEST(AppFoldersTest, UnsetOrRelativeXdgFoldersFallBackToHome) {
  const ScopedEnvironment env({{"HOME", "/home/u"},
                               {"XDG_DATA_HOME", "relative/data"},
                               {"XDG_STATE_HOME", std::nullopt},
                               {"XDG_CACHE_HOME", ""},
                               {"HF_HOME", ""}});
  EXPECT_EQ(platform_data_folder().path, "/home/u/.local/share/app.quorvel.desktop");
  EXPECT_EQ(platform_log_folder().path, "/home/u/.local/state/app.quorvel.desktop/logs");
  EXPECT_EQ(model_hub_home().path, "/home/u/.cache/huggingface");
}

TEST(AppFoldersTest, WithoutAHomeNoPlatformFolderIsNamed) {
  const ScopedEnvironment env({{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HF_HOME", "/hub"}});
  const ResolvedFolder data = platform_data_folder();
  EXPECT_FALSE(data.path);
  EXPECT_EQ(data.error, "no home folder: HOME is unset or not absolute, and XDG_DATA_HOME is unset");
  EXPECT_EQ(model_hub_home().path, "/hub");
}

TEST(AppFoldersTest, OutsidePortableModeTheResolvedFoldersAreThePlatformOnes) {
  const ScopedEnvironment env(
      {{"HOME", "/home/u"}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}});
  EXPECT_EQ(resolve_data_folder().path, platform_data_folder().path);
  EXPECT_EQ(resolve_log_folder().path, platform_log_folder().path);
}

TEST(StartupValuesTest, TheStartupHubHomeKeepsItsFirstValue) {
  EXPECT_FALSE(core::startup_hf_home());
  core::store_startup_hf_home(std::nullopt);
  core::store_startup_hf_home(std::string("/later"));
  ASSERT_TRUE(core::startup_hf_home());
  EXPECT_EQ(*core::startup_hf_home(), std::nullopt);
}

}  // namespace
}  // namespace quorvel::shell
