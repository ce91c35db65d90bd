// A native Wayland window with one text field, the application the tests paste into. It writes
// "shown" once its window is up, "focused" whenever the field gets the keyboard focus and
// "text:<content>" after every change, one line each, to the descriptor named by its argument.
// Run with GDK_BACKEND=wayland.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

FILE* reports = stdout;

void report(const char* line) {
  std::fprintf(reports, "%s\n", line);
  std::fflush(reports);
}

void report_text(GtkEditable* editable, gpointer) {
  std::fprintf(reports, "text:%s\n", gtk_entry_get_text(GTK_ENTRY(editable)));
  std::fflush(reports);
}

gboolean report_focus(GtkWidget*, GdkEvent*, gpointer) {
  report("focused");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("quorvel-text-field");
  gtk_init(&argc, &argv);
  if (argc > 1) reports = fdopen(std::atoi(argv[1]), "w");
  if (!reports) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quorvel text field");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 120);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(report_text), nullptr);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(report_focus), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  report("shown");
  gtk_main();
  return 0;
}
