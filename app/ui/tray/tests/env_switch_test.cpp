#include "ui/tray/env_switch.h"

#include <map>

#include <gtest/gtest.h>

namespace quorvel::ui::tray {
namespace {

settings::EnvLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

struct SwitchCase {
  std::string value;
  bool on;
};

class EnvSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(EnvSwitch, ReadsTheValue) {
  EXPECT_EQ(env_switch_enabled("QUORVEL_DISABLE_UPDATER",
                               environment({{"QUORVEL_DISABLE_UPDATER", GetParam().value}})),
            GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(Values, EnvSwitch,
                         ::testing::Values(SwitchCase{"FALSE ", false}, SwitchCase{"0", false},
                                           SwitchCase{"off", false}, SwitchCase{"", false},
                                           SwitchCase{" \t ", false}, SwitchCase{"No", false},
                                           SwitchCase{"1", true}, SwitchCase{"yes", true},
                                           SwitchCase{"true", true}, SwitchCase{" 00 ", true},
                                           SwitchCase{"offline", true}, SwitchCase{"\xff\xfe", false}));

TEST(EnvSwitch, UnsetIsOff) { EXPECT_FALSE(env_switch_enabled("QUORVEL_DISABLE_UPDATER", environment({}))); }

TEST(UpdaterDisabledByEnv, EitherVariableDisables) {
  EXPECT_FALSE(updater_disabled_by_env(environment({})));
  EXPECT_FALSE(updater_disabled_by_env(
      environment({{"QUORVEL_DISABLE_UPDATER", "0"}, {"KESTRIN_DISABLE_UPDATER", "no"}})));
  EXPECT_TRUE(updater_disabled_by_env(environment({{"QUORVEL_DISABLE_UPDATER", "1"}})));
  EXPECT_TRUE(updater_disabled_by_env(
      environment({{"QUORVEL_DISABLE_UPDATER", "off"}, {"KESTRIN_DISABLE_UPDATER", "1"}})));
}

}  // namespace
}  // namespace quorvel::ui::tray
