#pragma once

// A top-level window with a webview showing one page of the application's own assets. Every
// operation may be called from any thread; the real implementation carries it out on the main
// thread and waits for the outcome.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/geometry.h"
#include "desktop/status.h"

namespace quorvel::desktop {

enum class Theme { Light, Dark };

// "Light" or "Dark".
const char* theme_name(Theme theme);

struct WindowOptions {
  std::string label;
  // Path of the page among the application's assets, such as "/" or "src/overlay/index.html".
  std::string page = "/";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;
  bool visible = false;
  // Where the webview keeps its storage and cache; none for the default folder.
  std::optional<std::filesystem::path> data_dir;
  // A floating panel: no frame, transparent, above other windows, on every workspace, absent
  // from task bars and pagers, and never taking the keyboard focus.
  bool panel = false;
  // Scripts run at the start of every page of the window, after the page channel exists.
  std::vector<std::string> init_scripts;
};

// What a window reports to the application's window-event handler, on the main thread.
struct CloseRequested {};
struct ThemeChanged {
  Theme theme;
};
using WindowEvent = std::variant<CloseRequested, ThemeChanged>;

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_visible() = 0;

  // The theme the window shows: the one set, else the desktop's.
  virtual Result<Theme> theme() = 0;
  // None follows the desktop's theme.
  virtual Status set_theme(std::optional<Theme> theme) = 0;

  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Status set_size(LogicalSize size) = 0;
  virtual Status set_position(LogicalPosition position) = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;

  // Loads another page of the assets.
  virtual Status navigate(const std::string& page) = 0;
  // Hands a text to the page's channel listeners.
  virtual Status post_to_page(const std::string& text) = 0;
};

}  // namespace quorvel::desktop
