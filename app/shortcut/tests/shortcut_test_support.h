#pragma once

// A private settings store for shortcut tests.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/app_handle.h"
#include "settings/app_settings.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "shortcut/secure_input/secure_input_state.h"

namespace quorvel::shortcut::testing {

// A binding of the given id to a shortcut text.
inline settings::ShortcutBinding binding(std::string id, std::string text) {
  settings::ShortcutBinding b;
  b.id = std::move(id);
  b.current_binding = std::move(text);
  return b;
}

// Secure input that is never on.
class OffProbe final : public SecureInputProbe {
 public:
  bool enabled() override { return false; }
  std::optional<SecureInputHolder> find_holder() override { return std::nullopt; }
};

class PrivateSettings {
 public:
  explicit PrivateSettings(core::AppHandle& app) {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvel-shortcut-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    settings::SettingsContext context;
    context.store_path = settings::settings_store_path(std::nullopt, dir_);
    context.keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>());
    context.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    app.manage(std::make_shared<settings::SettingsContext>(context));
    app_ = app;
  }
  ~PrivateSettings() {
    settings::flush_settings_store();
    std::filesystem::remove_all(dir_);
  }
  PrivateSettings(const PrivateSettings&) = delete;
  PrivateSettings& operator=(const PrivateSettings&) = delete;

  void change(const std::function<void(settings::AppSettings&)>& change) {
    auto s = settings::load_settings(app_);
    change(s);
    settings::save_settings(app_, s);
  }

 private:
  std::filesystem::path dir_;
  core::AppHandle app_ = core::AppHandle::create();
};

}  // namespace quorvel::shortcut::testing
