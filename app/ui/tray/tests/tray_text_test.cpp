#include "ui/tray/tray_text.h"

#include <gtest/gtest.h>

namespace quorvel::ui::tray {
namespace {

struct LanguageCase {
  std::optional<std::string> language;
  bool chinese;
};

class TrayTextLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(TrayTextLanguage, PicksTheLabelSet) {
  const TrayStrings labels = tray_text(GetParam().language);
  EXPECT_EQ(labels.quit, GetParam().chinese ? "退出" : "Quit");
  EXPECT_EQ(labels.settings, GetParam().chinese ? "打开 Quorvel" : "Open Quorvel");
}

INSTANTIATE_TEST_SUITE_P(
    Languages, TrayTextLanguage,
    ::testing::Values(LanguageCase{"zh", true}, LanguageCase{"zh-CN", true}, LanguageCase{"zh_Hans", true},
                      LanguageCase{"zh-TW", true}, LanguageCase{"zh-Hant-HK", true}, LanguageCase{"ZH", true},
                      LanguageCase{"yue", true}, LanguageCase{"YUE_hk", true}, LanguageCase{"en", false},
                      LanguageCase{"en-US", false}, LanguageCase{"de", false}, LanguageCase{"ja", false},
                      LanguageCase{"", false}, LanguageCase{"zhx", false}, LanguageCase{"cmn", false},
                      LanguageCase{"x-zh", false}, LanguageCase{std::nullopt, false}));

TEST(TrayText, CompleteSetsWithTheirExactTexts) {
  EXPECT_EQ(tray_text("en"), (TrayStrings{"Cancel", "Check for Updates\u2026", "Copy Last Result", "Model",
                                          "Quit", "\u26a0 Shortcuts blocked by Secure Input",
                                          "\u26a0 Shortcut {{shortcut}} could not be registered",
                                          "\u26a0 {{entry}} has no keys: bind them in System Settings \u2192 Shortcuts",
                                          "Open Quorvel",
                                          "Unload Model", "Restart to Update (v{{version}})"}));
  EXPECT_EQ(tray_text("zh"), (TrayStrings{"取消", "检查更新\u2026", "复制上一次结果", "模型", "退出",
                                          "\u26a0 快捷键被 Secure Input 阻止", "\u26a0 无法注册快捷键 {{shortcut}}",
                                          "\u26a0 {{entry}} 没有按键：请在“系统设置 \u2192 快捷键”中绑定", "打开 Quorvel", "卸载模型",
                                          "重启并更新到 v{{version}}"}));
}

}  // namespace
}  // namespace quorvel::ui::tray
