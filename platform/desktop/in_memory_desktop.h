#pragma once

// A desktop that keeps its state in memory, for tests of the code above the desktop layer: the
// test sets monitors, pointer and failures, raises window events, and reads back what was done.
// Thread-safe; handlers run on the thread that raises the event.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/asset_serving.h"
#include "desktop/desktop.h"

namespace quorvel::desktop {

class InMemoryWindow final : public Window {
 public:
  explicit InMemoryWindow(WindowOptions options);

  const std::string& label() const override { return options_.label; }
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

  // Makes the named operation ("show", "hide", "unminimize", "set_focus", "is_visible", "theme",
  // "set_theme", "inner_size", "scale_factor", "set_size", "set_position", "outer_position",
  // "navigate", "post_to_page") fail with `error` until cleared with none.
  void fail(const std::string& operation, std::optional<std::string> error);
  // Every operation that was called, in order, failed ones included.
  std::vector<std::string> calls() const;
  std::vector<std::string> posted_texts() const;
  const WindowOptions& options() const { return options_; }
  LogicalSize size() const;
  std::optional<LogicalPosition> position() const;
  std::string page() const;
  void set_desktop_theme(Theme theme);
  void set_scale(double scale);

 private:
  std::optional<std::string> enter(const std::string& operation);

  mutable std::mutex mutex_;
  WindowOptions options_;
  bool visible_;
  std::optional<Theme> theme_;
  Theme desktop_theme_ = Theme::Light;
  double scale_ = 1;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> calls_;
  std::vector<std::string> posted_;
};

class InMemoryTrayIcon final : public TrayIcon {
 public:
  explicit InMemoryTrayIcon(TrayOptions options);

  Status set_icon(const std::filesystem::path& png) override;
  Status set_menu(const Menu& menu) override;
  Status set_tooltip(const std::string& text) override;
  Status set_visible(bool visible) override;
  Result<std::string> entry_text(const std::string& id) override;

  // The operation ("set_icon", "set_menu", "set_tooltip", "set_visible", "entry_text") fails
  // with `error` until cleared with none.
  void fail(const std::string& operation, std::optional<std::string> error);
  // set_icon fails for this image, as for a missing or corrupt file.
  void fail_image(const std::filesystem::path& png, std::string error);
  // Activates a menu entry as a click would.
  void click(const std::string& id);

  std::filesystem::path icon() const;
  std::optional<Menu> menu() const;
  std::string tooltip() const;
  bool visible() const;
  std::vector<std::string> calls() const;

 private:
  std::optional<std::string> enter(const std::string& operation);

  mutable std::mutex mutex_;
  TrayOptions options_;
  std::filesystem::path icon_;
  std::optional<Menu> menu_;
  std::string tooltip_;
  bool visible_ = true;
  std::map<std::string, std::string> failures_;
  std::map<std::filesystem::path, std::string> bad_images_;
  std::vector<std::string> calls_;
};

class InMemoryDesktop final : public Desktop {
 public:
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

  struct AskedQuestion {
    std::string parent;
    Question question;
  };
  // Every question shown, answered ones included, in order.
  std::vector<AskedQuestion> questions() const;
  // Answers the oldest question still open, as the user's click would, on the calling thread;
  // false when none is open.
  bool answer(bool yes);

  // Every policy that was set, in order, refused ones included.
  std::vector<ActivationPolicy> policies() const;
  std::shared_ptr<InMemoryWindow> in_memory_window(std::string_view label);
  std::shared_ptr<InMemoryTrayIcon> tray() const;
  // Raises an event of the window `label` (false when there is none), or a page message.
  bool raise_window_event(std::string_view label, const WindowEvent& event);
  bool raise_page_message(std::string_view label, const std::string& text,
                          const std::string& origin = std::string(kAssetOrigin));

  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor(std::optional<PhysicalPosition> position);  // none: the pointer cannot be read
  void set_tray_host(bool present);
  // create_window, create_tray_icon, ask, monitors or set_activation_policy fail with `error` until cleared with none.
  void fail(const std::string& operation, std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<InMemoryWindow>> windows_;
  std::shared_ptr<InMemoryTrayIcon> tray_;
  WindowEventHandler on_window_event_;
  PageMessageHandler on_page_message_;
  std::vector<Monitor> monitors_{{{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}}, 1.0, true}};
  std::vector<ActivationPolicy> policies_;
  std::vector<AskedQuestion> questions_;
  std::deque<AnswerHandler> open_questions_;
  std::optional<PhysicalPosition> cursor_ = PhysicalPosition{0, 0};
  bool tray_host_ = true;
  std::map<std::string, std::string> failures_;
};

}  // namespace quorvel::desktop
