#include "ui/tray/tray_text.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/log.h"
#include "settings/chinese_script.h"

namespace quorvel::ui::tray {
namespace {

const std::map<std::string, TrayStrings>& label_table() {
  static const std::map<std::string, TrayStrings> table{
      {"en",
       {"Cancel", "Check for Updates\u2026", "Copy Last Result", "Model", "Quit",
        "\u26a0 Shortcuts blocked by Secure Input", "\u26a0 Shortcut {{shortcut}} could not be registered",
        "\u26a0 {{entry}} has no keys: bind them in System Settings \u2192 Shortcuts", "Open Quorvel", "Unload Model",
        "Restart to Update (v{{version}})"}},
      {"zh",
       {"取消", "检查更新\u2026", "复制上一次结果", "模型", "退出", "\u26a0 快捷键被 Secure Input 阻止",
        "\u26a0 无法注册快捷键 {{shortcut}}", "\u26a0 {{entry}} 没有按键：请在“系统设置 \u2192 快捷键”中绑定",
        "打开 Quorvel", "卸载模型", "重启并更新到 v{{version}}"}},
  };
  return table;
}

}  // namespace

TrayStrings tray_text(const std::optional<std::string>& language) {
  std::string tag = language.value_or("en");
  std::transform(tag.begin(), tag.end(), tag.begin(), [](char c) {
    if (c == '_') return '-';
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const char* code = settings::chinese_script_for_locale(tag).has_value() ? "zh" : "en";
  const auto& table = label_table();
  const auto found = table.find(code);
  if (found == table.end()) {
    core::log::Logger{"quorvel_lib::tray"}.error("English and Chinese translations must exist");
    std::abort();
  }
  return found->second;
}

}  // namespace quorvel::ui::tray
