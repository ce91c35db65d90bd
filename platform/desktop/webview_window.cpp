#include "desktop/webview_window.h"

#include <cctype>
#include <utility>

#include "desktop/asset_serving.h"
#include "desktop/first_paint.h"
#include "desktop/on_main_thread.h"
#include "desktop/page_channel.h"
#include "desktop/unfocused_panel.h"
#include "desktop/web_process_launch.h"
#include "desktop/webview_log.h"

namespace quorvel::desktop {

namespace {

std::string page_uri(const std::string& page) {
  std::string uri(kAssetOrigin);
  if (page.empty() || page.front() != '/') uri += '/';
  return uri + page;
}

bool name_says_dark(const char* name) {
  if (!name) return false;
  std::string lowered(name);
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.find("dark") != std::string::npos;
}

void make_panel(GtkWindow* window) {
  gtk_window_set_decorated(window, FALSE);
  gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)))) {
    gtk_widget_set_visual(GTK_WIDGET(window), rgba);
  }
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  // Clear to full transparency; the page draws the visible part.
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_paint(cr);
                     return FALSE;
                   }),
                   nullptr);
}

}  // namespace

Theme desktop_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return Theme::Light;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  bool dark = prefer_dark || name_says_dark(name);
  g_free(name);
  return dark ? Theme::Dark : Theme::Light;
}

WebviewWindow::WebviewWindow(std::string label, std::shared_ptr<core::MainLoop> main_loop, Hooks hooks)
    : label_(std::move(label)), main_loop_(std::move(main_loop)), hooks_(std::move(hooks)) {}

Result<std::shared_ptr<WebviewWindow>> WebviewWindow::build(const WindowOptions& options,
                                                            std::shared_ptr<core::MainLoop> main_loop,
                                                            Hooks hooks, WebKitWebContext* context,
                                                            WebKitWebView* related_view) {
  if (options.label.empty()) return Result<std::shared_ptr<WebviewWindow>>::failure("a window needs a label");
  std::shared_ptr<WebviewWindow> self(new WebviewWindow(options.label, std::move(main_loop), std::move(hooks)));

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  self->window_ = widget;
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(options.inner_size.width),
                              static_cast<int>(options.inner_size.height));
  if (options.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(options.min_inner_size->width);
    hints.min_height = static_cast<int>(options.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options.position) {
    gtk_window_move(window, static_cast<int>(options.position->x), static_cast<int>(options.position->y));
  }
  self->panel_ = options.panel;
  if (options.panel) {
    make_panel(window);
    self->panel_shows_ = keep_panel_unfocused(window);
    if (!self->panel_shows_)
      kWebviewLog.warn("The panel {} is not shown: on this display it would take the keyboard focus", options.label);
  }

  self->content_ = webkit_user_content_manager_new();
  std::string channel = page_channel_script();
  WebKitUserScript* script = webkit_user_script_new(channel.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(self->content_, script);
  webkit_user_script_unref(script);
  for (const std::string& source : options.init_scripts) {
    WebKitUserScript* extra = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(self->content_, extra);
    webkit_user_script_unref(extra);
  }
  std::string signal = "script-message-received::" + std::string(kPageChannelHandler);
  g_signal_connect(self->content_, signal.c_str(), G_CALLBACK(on_script_message), self.get());
  webkit_user_content_manager_register_script_message_handler(self->content_,
                                                              std::string(kPageChannelHandler).c_str());

  // A related view shares its web process; it brings the context with it.
  self->webview_ = WEBKIT_WEB_VIEW(related_view ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_view,
                                                               "user-content-manager", self->content_, nullptr)
                                                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                               "user-content-manager", self->content_, nullptr));
  if (options.panel) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(self->webview_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->webview_));
  gtk_widget_show(GTK_WIDGET(self->webview_));
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), self.get());

  self->last_reported_theme_ = self->shown_theme();
  report_first_paint(self->webview_, options.label);
  if (related_view) {
    webkit_web_view_load_uri(self->webview_, page_uri(options.page).c_str());
  } else {
    load_starting_web_process(self->webview_, page_uri(options.page));
  }
  if (options.visible && self->panel_shows_) gtk_widget_show(widget);
  return self;
}

WebviewWindow::~WebviewWindow() {
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

gboolean WebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (self->hooks_.on_event) self->hooks_.on_event(*self, CloseRequested{});
  return TRUE;  // the window stays; the application decides whether to hide it
}

void WebviewWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) {
    kWebviewLog.warn("Window {} sent a page message that is not a text", self->label_);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  std::string copy = text ? text : "";
  g_free(text);
  const char* uri = webkit_web_view_get_uri(self->webview_);
  if (self->hooks_.on_page_message) self->hooks_.on_page_message(*self, copy, uri_origin(uri ? uri : ""));
}

Theme WebviewWindow::shown_theme() const { return theme_ ? *theme_ : desktop_theme(); }

void WebviewWindow::desktop_theme_changed() {
  Theme now = shown_theme();
  if (now == last_reported_theme_) return;
  last_reported_theme_ = now;
  if (hooks_.on_event) hooks_.on_event(*this, ThemeChanged{now});
}

void WebviewWindow::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(webview_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebviewWindow::deliver_event(const core::Event& event) {
  if (event.target && *event.target != label_) return;
  run_script(deliver_event_script(event.name, event.payload));
}

Status WebviewWindow::show() {
  return on_main_thread<Status>(*main_loop_, [this] {
    if (!panel_shows_) return Status::failure("the panel would take the keyboard focus on this display");
    gtk_widget_show(window_);
    return Status::success();
  });
}

Status WebviewWindow::hide() {
  return on_main_thread<Status>(*main_loop_, [this] {
    gtk_widget_hide(window_);
    return Status::success();
  });
}

Status WebviewWindow::unminimize() {
  return on_main_thread<Status>(*main_loop_, [this] {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return Status::success();
  });
}

Status WebviewWindow::set_focus() {
  return on_main_thread<Status>(*main_loop_, [this] {
    if (!gtk_widget_get_visible(window_)) return Status::failure("the window is not visible");
    gtk_window_present(GTK_WINDOW(window_));
    return Status::success();
  });
}

Result<bool> WebviewWindow::is_visible() {
  return on_main_thread<Result<bool>>(*main_loop_, [this] { return Result<bool>(gtk_widget_get_visible(window_)); });
}

Result<Theme> WebviewWindow::theme() {
  return on_main_thread<Result<Theme>>(*main_loop_, [this] { return Result<Theme>(shown_theme()); });
}

Status WebviewWindow::set_theme(std::optional<Theme> theme) {
  return on_main_thread<Status>(*main_loop_, [this, theme] {
    theme_ = theme;
    desktop_theme_changed();
    return Status::success();
  });
}

Result<PhysicalSize> WebviewWindow::inner_size() {
  return on_main_thread<Result<PhysicalSize>>(*main_loop_, [this] {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    int scale = gtk_widget_get_scale_factor(window_);
    return Result<PhysicalSize>(PhysicalSize{width * scale, height * scale});
  });
}

Result<double> WebviewWindow::scale_factor() {
  return on_main_thread<Result<double>>(*main_loop_,
                                        [this] { return Result<double>(gtk_widget_get_scale_factor(window_)); });
}

Status WebviewWindow::set_size(LogicalSize size) {
  return on_main_thread<Status>(*main_loop_, [this, size] {
    if (size.width < 1 || size.height < 1) return Status::failure("a window size must be at least 1 by 1");
    gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(size.width), static_cast<int>(size.height));
    return Status::success();
  });
}

Status WebviewWindow::set_position(LogicalPosition position) {
  return on_main_thread<Status>(*main_loop_, [this, position] {
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(position.x), static_cast<int>(position.y));
    return Status::success();
  });
}

Result<PhysicalPosition> WebviewWindow::outer_position() {
  return on_main_thread<Result<PhysicalPosition>>(*main_loop_, [this] {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    int scale = gtk_widget_get_scale_factor(window_);
    return Result<PhysicalPosition>(PhysicalPosition{x * scale, y * scale});
  });
}

Status WebviewWindow::navigate(const std::string& page) {
  return on_main_thread<Status>(*main_loop_, [this, page] {
    webkit_web_view_load_uri(webview_, page_uri(page).c_str());
    return Status::success();
  });
}

Status WebviewWindow::post_to_page(const std::string& text) {
  return on_main_thread<Status>(*main_loop_, [this, text] {
    run_script(deliver_text_script(text));
    return Status::success();
  });
}

}  // namespace quorvel::desktop
