// quorvel_gtk_field_target: a GTK text field a desktop dictation types into, as a person's
// editor would be. A window named "GTK field target" with one focused entry; it prints "ready",
// then "text <contents>" whenever the entry's text changes (backslashes and newlines escaped). It
// runs until it is killed. It prints "focus in" and "focus out" as its window gains and loses the
// keyboard focus. With "--snapshots FILE", SIGUSR1 draws the window into the PNG whose
// path FILE holds and prints "snapshot <path>": a screenshot where no tool reaches the screen.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string escaped(const char* text) {
  std::string out;
  for (const char* c = text; *c; ++c) {
    if (*c == '\\')
      out += "\\\\";
    else if (*c == '\n')
      out += "\\n";
    else
      out += *c;
  }
  return out;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

struct Snapshots {
  GtkWidget* window;
  std::string request;  // the file that names the next PNG
};

gboolean draw_snapshot(gpointer data) {
  const auto* snapshots = static_cast<Snapshots*>(data);
  gchar* path = nullptr;
  if (!g_file_get_contents(snapshots->request.c_str(), &path, nullptr, nullptr)) return G_SOURCE_CONTINUE;
  GtkWidget* window = snapshots->window;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window),
                                                        gtk_widget_get_allocated_height(window));
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  if (cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS) say(std::string("snapshot ") + path);
  cairo_surface_destroy(surface);
  g_free(path);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "GTK field target");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed",
                   G_CALLBACK(+[](GtkEditable* editable, gpointer) {
                     say("text " + escaped(gtk_entry_get_text(GTK_ENTRY(editable))));
                   }),
                   nullptr);
  // Once: on GNOME's Wayland session a present maps the window again.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer entry) -> gboolean {
                     g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, entry);
                     gtk_widget_grab_focus(GTK_WIDGET(entry));
                     gtk_window_present(GTK_WINDOW(w));
                     say("ready");
                     return FALSE;
                   }),
                   entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     say("focus in");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     say("focus out");
                     return FALSE;
                   }),
                   nullptr);
  Snapshots snapshots{window, {}};
  if (argc == 3 && std::strcmp(argv[1], "--snapshots") == 0) {
    snapshots.request = argv[2];
    g_unix_signal_add(SIGUSR1, draw_snapshot, &snapshots);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
