#pragma once

// The desktop as the application uses it: its windows by label, the monitors, the pointer, the
// tray icon and questions to the user. GtkDesktop is the real one, InMemoryDesktop the one for tests.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/geometry.h"
#include "desktop/question.h"
#include "desktop/status.h"
#include "desktop/tray_icon.h"
#include "desktop/window.h"

namespace quorvel::desktop {

// "window `{label}` not found".
std::string window_not_found_text(std::string_view label);

// Whether the application's windows present themselves in task bars: regular windows do;
// accessory and prohibited windows are left out, as a menu-bar application without a Dock icon
// would be. The overlay panel is always left out.
enum class ActivationPolicy { Regular, Accessory, Prohibited };

class Desktop {
 public:
  using WindowEventHandler = std::function<void(Window& window, const WindowEvent& event)>;
  // A text a page sent through its channel, with its window and the origin ("scheme://host[:port]")
  // of the page the window showed when it was sent; on the main thread.
  using PageMessageHandler =
      std::function<void(Window& window, const std::string& text, const std::string& origin)>;

  virtual ~Desktop() = default;

  // Fails when the label is taken or the window cannot be built.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
  // Fails with window_not_found_text for an unknown label.
  virtual Result<std::shared_ptr<Window>> window(std::string_view label) = 0;
  // In creation order.
  virtual std::vector<std::string> window_labels() = 0;

  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_page_message_handler(PageMessageHandler handler) = 0;

  virtual Result<std::vector<Monitor>> monitors() = 0;
  virtual Result<PhysicalPosition> cursor_position() = 0;

  virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon(const TrayOptions& options) = 0;
  // Whether a tray host runs now to show the tray icon; one may start or stop at any time.
  virtual bool tray_host_present() = 0;

  // Shows the question in a modal dialog over the window `parent` and returns without waiting
  // for the answer. Fails with window_not_found_text for an unknown label, and then never calls
  // `answered`.
  virtual Status ask(std::string_view parent, const Question& question, AnswerHandler answered) = 0;

  // Applies to the windows that exist and to those created later.
  virtual Status set_activation_policy(ActivationPolicy policy) = 0;
};

}  // namespace quorvel::desktop
