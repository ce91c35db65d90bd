// quorvel_gtk_field_target: a GTK text field a desktop dictation types into, as a person's
// editor would be. A window named "GTK field target" with one focused entry; it prints "ready",
// then "text <contents>" whenever the entry's text changes (backslashes and newlines escaped). It
// runs until it is killed.

#include <gtk/gtk.h>

#include <cstdio>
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
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer entry) -> gboolean {
                     gtk_widget_grab_focus(GTK_WIDGET(entry));
                     gtk_window_present(GTK_WINDOW(w));
                     say("ready");
                     return FALSE;
                   }),
                   entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
