#include "managers/history/history_settings.h"

namespace quorvel::managers::history {

SettingsLoader store_settings_loader(settings::SettingsContext context) {
  return [context = std::move(context)] { return settings::load_settings(context); };
}

}  // namespace quorvel::managers::history
