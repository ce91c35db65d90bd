#pragma once

// A GTK window holding one WebKitGTK webview; the Window of GtkDesktop. Built, used through its
// GTK members and destroyed on the main thread; the Window operations marshal themselves there.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/main_loop.h"
#include "desktop/asset_serving.h"
#include "desktop/window.h"

namespace quorvel::desktop {

class WebviewWindow final : public Window {
 public:
  struct Hooks {
    std::function<void(WebviewWindow&, const WindowEvent&)> on_event;
    // The text and the origin of the page shown when it was sent.
    std::function<void(WebviewWindow&, const std::string&, const std::string&)> on_page_message;
  };

  // The webview shows its pages from `context`; given a `related_view` (on the same context) it
  // shares that view's web process.
  static Result<std::shared_ptr<WebviewWindow>> build(const WindowOptions& options,
                                                      std::shared_ptr<core::MainLoop> main_loop, Hooks hooks,
                                                      WebKitWebContext* context, WebKitWebView* related_view = nullptr);
  ~WebviewWindow() override;
  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Result<bool> is_visible() override;
  Result<Theme> theme() override;
  Status set_theme(std::optional<Theme> theme) override;
  Result<PhysicalSize> inner_size() override;
  Result<double> scale_factor() override;
  Status set_size(LogicalSize size) override;
  Status set_position(LogicalPosition position) override;
  Result<PhysicalPosition> outer_position() override;
  Status navigate(const std::string& page) override;
  Status post_to_page(const std::string& text) override;

  // Main thread only.
  void deliver_event(const core::Event& event);
  // The desktop's theme may have changed: reports a change of the shown theme.
  void desktop_theme_changed();
  GtkWidget* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return webview_; }
  bool is_panel() const { return panel_; }

 private:
  WebviewWindow(std::string label, std::shared_ptr<core::MainLoop> main_loop, Hooks hooks);
  Theme shown_theme() const;
  void run_script(const std::string& script);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);

  std::string label_;
  std::shared_ptr<core::MainLoop> main_loop_;
  Hooks hooks_;
  std::optional<Theme> theme_;
  Theme last_reported_theme_ = Theme::Light;
  bool panel_ = false;
  // A panel where it can be kept from taking the keyboard focus; one that cannot is never shown.
  bool panel_shows_ = true;
  GtkWidget* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
};

// The desktop's theme from GTK's settings: dark when dark variants are preferred or the theme's
// name says so.
Theme desktop_theme();

}  // namespace quorvel::desktop
