#include "desktop/appindicator_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <utility>

#include "core/log.h"
#include "desktop/on_main_thread.h"

namespace quorvel::desktop {

namespace {

constexpr const char* kEntryIdKey = "quorvel-entry-id";
constexpr core::log::Logger kTrayLog{"quorvel_lib::tray"};

// An AppIndicator that never falls back to a GtkStatusIcon. The library builds one whenever no
// StatusNotifierWatcher owns its name (a plain X session, a tray host that went away), and that
// path is not sound; without it the item stays unseen and registers once a watcher appears.
struct TrayIndicator {
  AppIndicator parent;
};
struct TrayIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(TrayIndicator, tray_indicator, APP_INDICATOR_TYPE)

GtkStatusIcon* no_status_icon(AppIndicator*) {
  kTrayLog.info("No tray host is running; the tray icon appears once one starts");
  return nullptr;
}

void tray_indicator_class_init(TrayIndicatorClass* klass) { klass->parent_class.fallback = no_status_icon; }

void tray_indicator_init(TrayIndicator*) {}

AppIndicator* new_tray_indicator(const std::string& id) {
  return APP_INDICATOR(g_object_new(tray_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus",
                                    "icon-name", "", nullptr));
}

}  // namespace

AppIndicatorTray::AppIndicatorTray(std::shared_ptr<core::MainLoop> main_loop,
                                   std::function<void(const std::string&)> on_menu_event)
    : main_loop_(std::move(main_loop)), on_menu_event_(std::move(on_menu_event)), accelerators_(gtk_accel_group_new()) {}

Result<std::shared_ptr<AppIndicatorTray>> AppIndicatorTray::create(const TrayOptions& options,
                                                                   std::shared_ptr<core::MainLoop> main_loop) {
  using R = Result<std::shared_ptr<AppIndicatorTray>>;
  if (options.id.empty()) return R::failure("a tray icon needs an id");
  std::shared_ptr<AppIndicatorTray> tray(new AppIndicatorTray(std::move(main_loop), options.on_menu_event));
  // The indicator connects to the session bus in the background and may look for the watcher
  // before that connection exists, then never registers; with the shared connection open first
  // it is there at once. Without a session bus the icon still exists, unseen.
  tray->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  tray->indicator_ = new_tray_indicator(options.id);
  if (!tray->indicator_) return R::failure("the tray icon cannot be created");
  if (Status icon = tray->apply_icon(options.icon); !icon) return R::failure(icon.error());
  app_indicator_set_title(tray->indicator_, options.tooltip.c_str());
  // A StatusNotifierItem needs a menu to be shown at all; the application sets the real one.
  tray->menu_ = g_object_ref_sink(gtk_menu_new());
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

AppIndicatorTray::~AppIndicatorTray() {
  if (indicator_) g_object_unref(indicator_);
  if (bus_) g_object_unref(bus_);
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  // Menus disconnect from the group as they go, so it outlives every menu.
  g_object_unref(accelerators_);
}

Status AppIndicatorTray::apply_icon(const std::filesystem::path& png) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (!image) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return Status::failure(text);
  }
  g_object_unref(image);
  // Tray hosts look the name up in the theme path: the folder, then the file name without ".png".
  std::string folder = png.parent_path().string();
  std::string name = png.stem().string();
  app_indicator_set_icon_theme_path(indicator_, folder.c_str());
  app_indicator_set_icon_full(indicator_, name.c_str(), name.c_str());
  return Status::success();
}

Status AppIndicatorTray::set_icon(const std::filesystem::path& png) {
  return on_main_thread<Status>(*main_loop_, [this, png] { return apply_icon(png); });
}

void AppIndicatorTray::on_activate(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<AppIndicatorTray*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kEntryIdKey));
  if (id && self->on_menu_event_) self->on_menu_event_(id);
}

GtkWidget* AppIndicatorTray::build_menu(const Menu& menu) {
  GtkWidget* shell = gtk_menu_new();
  // Tray hosts learn the accelerators from the entries' accelerator closures.
  gtk_menu_set_accel_group(GTK_MENU(shell), accelerators_);
  for (const MenuEntry& entry : menu) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::Check:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case MenuEntry::Kind::Submenu:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.children));
        break;
      case MenuEntry::Kind::Item:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        break;
    }
    if (entry.kind != MenuEntry::Kind::Separator) {
      gtk_widget_set_sensitive(item, entry.enabled);
      if (entry.accelerator) {
        if (auto accel = toolkit_accelerator(*entry.accelerator)) {
          guint key = 0;
          GdkModifierType modifiers{};
          gtk_accelerator_parse(accel->c_str(), &key, &modifiers);
          if (key != 0) gtk_widget_add_accelerator(item, "activate", accelerators_, key, modifiers, GTK_ACCEL_VISIBLE);
        }
      }
      if (!entry.id.empty()) {
        g_object_set_data_full(G_OBJECT(item), kEntryIdKey, g_strdup(entry.id.c_str()), g_free);
        entries_[entry.id] = item;
        if (entry.kind != MenuEntry::Kind::Submenu) {
          g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        }
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
  }
  gtk_widget_show_all(shell);
  return shell;
}

Status AppIndicatorTray::set_menu(const Menu& menu) {
  return on_main_thread<Status>(*main_loop_, [this, &menu] {
    entries_.clear();
    GtkWidget* built = g_object_ref_sink(build_menu(menu));
    app_indicator_set_menu(indicator_, GTK_MENU(built));
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
    menu_ = built;
    return Status::success();
  });
}

Status AppIndicatorTray::set_tooltip(const std::string& text) {
  return on_main_thread<Status>(*main_loop_, [this, text] {
    app_indicator_set_title(indicator_, text.c_str());
    return Status::success();
  });
}

Status AppIndicatorTray::set_visible(bool visible) {
  return on_main_thread<Status>(*main_loop_, [this, visible] {
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return Status::success();
  });
}

Result<std::string> AppIndicatorTray::entry_text(const std::string& id) {
  using R = Result<std::string>;
  return on_main_thread<R>(*main_loop_, [this, id]() -> R {
    auto found = entries_.find(id);
    if (found == entries_.end()) return R::failure("the tray menu has no entry `" + id + "`");
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(found->second));
    return std::string(label ? label : "");
  });
}

}  // namespace quorvel::desktop
