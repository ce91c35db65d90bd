#pragma once

// The desktop on GTK 3: windows with WebKitGTK webviews whose pages come from the asset table
// over the application's URL scheme, monitors and pointer through GDK, questions in GTK message dialogs
// and the tray icon on Ayatana AppIndicator. Open it, use it and destroy it on the main thread (the thread of the
// GLibMainLoop); its operations may be called from any thread. The windows and tray icons it
// makes live as long as the desktop.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"
#include "core/main_loop.h"
#include "desktop/asset_serving.h"
#include "desktop/desktop.h"

namespace quorvel::desktop {

struct GtkDesktopOptions {
  std::shared_ptr<core::MainLoop> main_loop;
  AssetSource assets;
  // When set, every window gets a sink on it that delivers the events meant for it to its page.
  core::EventHub* events = nullptr;
  // Sent with every page the windows load, such as the content security policy.
  std::vector<Header> page_headers{};
  // When set, the windows serve the local files it gives on the "asset" scheme.
  LocalFileSource local_files{};
};

class GtkDesktop final : public Desktop {
 public:
  // Initialises GTK on the display of DISPLAY; fails when it cannot be opened.
  static Result<std::shared_ptr<GtkDesktop>> open(GtkDesktopOptions options);
  ~GtkDesktop() override;

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  Result<std::shared_ptr<Window>> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_page_message_handler(PageMessageHandler handler) override;
  Result<std::vector<Monitor>> monitors() override;
  Result<PhysicalPosition> cursor_position() override;
  Result<std::shared_ptr<TrayIcon>> create_tray_icon(const TrayOptions& options) override;
  bool tray_host_present() override;
  Status ask(std::string_view parent, const Question& question, AnswerHandler answered) override;
  Status set_activation_policy(ActivationPolicy policy) override;

  struct Shared;

 private:
  explicit GtkDesktop(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel::desktop
