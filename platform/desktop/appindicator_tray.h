#pragma once

// The tray icon as a StatusNotifierItem through Ayatana AppIndicator; its menu is exported over
// D-Bus (dbusmenu). Hidden means the item's status is Passive. Without a tray host the item is
// unseen (no fallback icon) and registers when one starts. Main thread only, except the TrayIcon
// operations, which marshal themselves there.

#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <memory>
#include <string>

#include "core/main_loop.h"
#include "desktop/tray_icon.h"

namespace quorvel::desktop {

class AppIndicatorTray final : public TrayIcon {
 public:
  static Result<std::shared_ptr<AppIndicatorTray>> create(const TrayOptions& options,
                                                          std::shared_ptr<core::MainLoop> main_loop);
  ~AppIndicatorTray() override;
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

  Status set_icon(const std::filesystem::path& png) override;
  Status set_menu(const Menu& menu) override;
  Status set_tooltip(const std::string& text) override;
  Status set_visible(bool visible) override;
  Result<std::string> entry_text(const std::string& id) override;

 private:
  AppIndicatorTray(std::shared_ptr<core::MainLoop> main_loop, std::function<void(const std::string&)> on_menu_event);
  Status apply_icon(const std::filesystem::path& png);
  GtkWidget* build_menu(const Menu& menu);
  static void on_activate(GtkMenuItem* item, gpointer self);

  std::shared_ptr<core::MainLoop> main_loop_;
  std::function<void(const std::string&)> on_menu_event_;
  GDBusConnection* bus_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GtkAccelGroup* accelerators_;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*> entries_;
};

}  // namespace quorvel::desktop
