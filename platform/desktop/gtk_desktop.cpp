#include "desktop/gtk_desktop.h"

#include <gtk/gtk.h>

#include <utility>

#include "desktop/appindicator_tray.h"
#include "desktop/on_main_thread.h"
#include "desktop/question_dialog.h"
#include "desktop/tray_host.h"
#include "desktop/web_context.h"
#include "desktop/webview_window.h"

namespace quorvel::desktop {

struct GtkDesktop::Shared {
  std::shared_ptr<core::MainLoop> main_loop;
  AssetSource assets;
  std::vector<Header> page_headers;
  LocalFileSource local_files;
  core::EventHub* events = nullptr;
  std::mutex mutex;
  std::vector<std::shared_ptr<WebviewWindow>> windows;
  std::vector<core::EventHub::SinkId> sinks;
  // Kept until the desktop goes, so their toolkit objects end on the main thread.
  std::vector<std::shared_ptr<AppIndicatorTray>> trays;
  WindowEventHandler on_window_event;
  PageMessageHandler on_page_message;
  gulong theme_handlers[2] = {0, 0};
  ActivationPolicy policy = ActivationPolicy::Regular;
  // The windows on one data folder share a web context, and the web process of the first view on it.
  struct WebGroup {
    std::optional<std::filesystem::path> data_dir;
    WebKitWebContext* context = nullptr;
    WebKitWebView* first_view = nullptr;
  };
  std::vector<WebGroup> web_groups;

  // Main thread only.
  WebGroup& web_group(const std::optional<std::filesystem::path>& data_dir) {
    for (auto& group : web_groups) {
      if (group.data_dir == data_dir) return group;
    }
    return web_groups.emplace_back(
        WebGroup{data_dir, new_app_web_context(data_dir, assets, page_headers, local_files), nullptr});
  }

  std::shared_ptr<WebviewWindow> find(std::string_view label) {
    std::lock_guard lock(mutex);
    for (const auto& w : windows) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
};

namespace {

// Hands the events meant for one window to its page, on the main thread.
class PageEventSink final : public core::WindowSink {
 public:
  PageEventSink(std::weak_ptr<WebviewWindow> window, std::shared_ptr<core::MainLoop> main_loop, std::string label)
      : window_(std::move(window)), main_loop_(std::move(main_loop)), label_(std::move(label)) {}

  void deliver(const core::Event& event) override {
    if (event.target && *event.target != label_) return;
    main_loop_->post([window = window_, event] {
      if (auto w = window.lock()) w->deliver_event(event);
    });
  }

 private:
  std::weak_ptr<WebviewWindow> window_;
  std::shared_ptr<core::MainLoop> main_loop_;
  std::string label_;
};

void on_desktop_theme(GObject*, GParamSpec*, gpointer data) {
  auto* shared = static_cast<GtkDesktop::Shared*>(data);
  std::vector<std::shared_ptr<WebviewWindow>> windows;
  {
    std::lock_guard lock(shared->mutex);
    windows = shared->windows;
  }
  for (const auto& w : windows) w->desktop_theme_changed();
}

int scale_of_display(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

// Panels skip task bars whatever the policy.
void apply_policy(WebviewWindow& window, ActivationPolicy policy) {
  if (window.is_panel()) return;
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window.gtk_window()), policy != ActivationPolicy::Regular);
}

PhysicalRect physical(const GdkRectangle& r, int scale) {
  return {{r.x * scale, r.y * scale}, {r.width * scale, r.height * scale}};
}

}  // namespace

Result<std::shared_ptr<GtkDesktop>> GtkDesktop::open(GtkDesktopOptions options) {
  if (!options.main_loop) return Result<std::shared_ptr<GtkDesktop>>::failure("the desktop needs a main loop");
  // In a Wayland session the windows go to XWayland where it runs: only there can the overlay be
  // kept from taking the keyboard focus (GNOME offers no layer shell). GDK_BACKEND still decides.
  if (!g_getenv("GDK_BACKEND")) gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return Result<std::shared_ptr<GtkDesktop>>::failure(std::string("cannot open the display ") +
                                                        (display ? display : "(DISPLAY is not set)"));
  }
  auto shared = std::make_shared<Shared>();
  shared->main_loop = std::move(options.main_loop);
  shared->assets = std::move(options.assets);
  shared->page_headers = std::move(options.page_headers);
  shared->local_files = std::move(options.local_files);
  shared->events = options.events;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    shared->theme_handlers[0] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                                 G_CALLBACK(on_desktop_theme), shared.get());
    shared->theme_handlers[1] =
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_desktop_theme), shared.get());
  }
  return std::shared_ptr<GtkDesktop>(new GtkDesktop(std::move(shared)));
}

GtkDesktop::GtkDesktop(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

GtkDesktop::~GtkDesktop() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    for (gulong id : shared_->theme_handlers) {
      if (id) g_signal_handler_disconnect(settings, id);
    }
  }
  if (shared_->events) {
    for (auto id : shared_->sinks) shared_->events->remove_window_sink(id);
  }
  std::vector<std::shared_ptr<WebviewWindow>> windows;
  std::vector<std::shared_ptr<AppIndicatorTray>> trays;
  {
    std::lock_guard lock(shared_->mutex);
    windows.swap(shared_->windows);
    trays.swap(shared_->trays);
  }
  trays.clear();
  windows.clear();
  for (const auto& group : shared_->web_groups) g_object_unref(group.context);
}

Result<std::shared_ptr<Window>> GtkDesktop::create_window(const WindowOptions& options) {
  using R = Result<std::shared_ptr<Window>>;
  return on_main_thread<R>(*shared_->main_loop, [this, options]() -> R {
    if (shared_->find(options.label)) return R::failure("a window labelled `" + options.label + "` already exists");
    Shared* shared = shared_.get();
    WebviewWindow::Hooks hooks{
        [shared](WebviewWindow& w, const WindowEvent& event) {
          WindowEventHandler handler;
          {
            std::lock_guard lock(shared->mutex);
            handler = shared->on_window_event;
          }
          if (handler) handler(w, event);
        },
        [shared](WebviewWindow& w, const std::string& text, const std::string& origin) {
          PageMessageHandler handler;
          {
            std::lock_guard lock(shared->mutex);
            handler = shared->on_page_message;
          }
          if (handler) handler(w, text, origin);
        },
    };
    Shared::WebGroup& group = shared_->web_group(options.data_dir);
    auto built = WebviewWindow::build(options, shared_->main_loop, std::move(hooks), group.context, group.first_view);
    if (!built) return R::failure(built.error());
    auto window = built.value();
    if (!group.first_view) group.first_view = window->web_view();
    std::lock_guard lock(shared_->mutex);
    apply_policy(*window, shared_->policy);
    shared_->windows.push_back(window);
    if (shared_->events) {
      shared_->sinks.push_back(shared_->events->add_window_sink(
          std::make_shared<PageEventSink>(window, shared_->main_loop, options.label)));
    }
    return std::shared_ptr<Window>(window);
  });
}

Result<std::shared_ptr<Window>> GtkDesktop::window(std::string_view label) {
  if (auto w = shared_->find(label)) return std::shared_ptr<Window>(w);
  return Result<std::shared_ptr<Window>>::failure(window_not_found_text(label));
}

std::vector<std::string> GtkDesktop::window_labels() {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::string> labels;
  for (const auto& w : shared_->windows) labels.push_back(w->label());
  return labels;
}

void GtkDesktop::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->on_window_event = std::move(handler);
}

void GtkDesktop::set_page_message_handler(PageMessageHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->on_page_message = std::move(handler);
}

Result<std::vector<Monitor>> GtkDesktop::monitors() {
  using R = Result<std::vector<Monitor>>;
  return on_main_thread<R>(*shared_->main_loop, []() -> R {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return R::failure("no display is open");
    std::vector<Monitor> monitors;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      int scale = gdk_monitor_get_scale_factor(monitor);
      GdkRectangle geometry{};
      GdkRectangle work_area{};
      gdk_monitor_get_geometry(monitor, &geometry);
      gdk_monitor_get_workarea(monitor, &work_area);
      monitors.push_back(
          {physical(geometry, scale), physical(work_area, scale), static_cast<double>(scale), monitor == primary});
    }
    return monitors;
  });
}

Result<PhysicalPosition> GtkDesktop::cursor_position() {
  using R = Result<PhysicalPosition>;
  return on_main_thread<R>(*shared_->main_loop, []() -> R {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return R::failure("the display has no pointer");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    int scale = scale_of_display(display);
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<std::shared_ptr<TrayIcon>> GtkDesktop::create_tray_icon(const TrayOptions& options) {
  using R = Result<std::shared_ptr<TrayIcon>>;
  return on_main_thread<R>(*shared_->main_loop, [this, options]() -> R {
    auto tray = AppIndicatorTray::create(options, shared_->main_loop);
    if (!tray) return R::failure(tray.error());
    std::lock_guard lock(shared_->mutex);
    shared_->trays.push_back(tray.value());
    return std::shared_ptr<TrayIcon>(tray.value());
  });
}

bool GtkDesktop::tray_host_present() { return tray_host_running(); }

Status GtkDesktop::ask(std::string_view parent, const Question& question, AnswerHandler answered) {
  return on_main_thread<Status>(*shared_->main_loop, [this, label = std::string(parent), question,
                                                      answered = std::move(answered)]() mutable -> Status {
    auto window = shared_->find(label);
    if (!window) return Status::failure(window_not_found_text(label));
    show_question_dialog(GTK_WINDOW(window->gtk_window()), question, std::move(answered));
    return Status::success();
  });
}

Status GtkDesktop::set_activation_policy(ActivationPolicy policy) {
  return on_main_thread<Status>(*shared_->main_loop, [this, policy]() -> Status {
    std::lock_guard lock(shared_->mutex);
    shared_->policy = policy;
    for (const auto& window : shared_->windows) apply_policy(*window, policy);
    return Status::success();
  });
}

}  // namespace quorvel::desktop
