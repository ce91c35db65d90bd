#include "shortcut/app_shortcut_backends.h"

#include "shortcut/kestrin_keys_state.h"
#include "shortcut/shell_shortcuts.h"

namespace quorvel::shortcut {

namespace {

class ManagedKestrinKeys final : public ShortcutBackend {
 public:
  explicit ManagedKestrinKeys(core::AppHandle app) : app_(std::move(app)) {}
  ShortcutError register_binding(const settings::ShortcutBinding& binding) override {
    return register_kestrin_keys_shortcut(app_, binding);
  }
  ShortcutError unregister_binding(const settings::ShortcutBinding& binding) override {
    return unregister_kestrin_keys_shortcut(app_, binding);
  }
  ShortcutError validate_text(const std::string& text) const override { return validate_kestrin_keys_text(text); }

 private:
  core::AppHandle app_;
};

class ManagedShell final : public ShortcutBackend {
 public:
  explicit ManagedShell(core::AppHandle app) : app_(std::move(app)) {}
  ShortcutError register_binding(const settings::ShortcutBinding& binding) override {
    return register_shell_shortcut(app_, binding);
  }
  ShortcutError unregister_binding(const settings::ShortcutBinding& binding) override {
    return unregister_shell_shortcut(app_, binding);
  }
  ShortcutError validate_text(const std::string& text) const override {
    return app_.state<ShellShortcutBackend>()->validate_text(text);
  }

 private:
  core::AppHandle app_;
};

}  // namespace

ShortcutBackends app_shortcut_backends(const core::AppHandle& app) {
  return {std::make_shared<ManagedKestrinKeys>(app), std::make_shared<ManagedShell>(app)};
}

}  // namespace quorvel::shortcut
