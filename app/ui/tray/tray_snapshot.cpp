#include "ui/tray/tray_snapshot.h"

#include <algorithm>

namespace quorvel::ui::tray {

bool same_menu_inputs(const TraySnapshot& a, const TraySnapshot& b) {
  TraySnapshot without_icon = b;
  without_icon.icon = a.icon;
  return a == without_icon;
}

void sort_models_by_name(std::vector<std::pair<std::string, std::string>>& models) {
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp semantics).
  std::stable_sort(models.begin(), models.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
}

}  // namespace quorvel::ui::tray
