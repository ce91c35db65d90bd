#include "desktop/unfocused_panel.h"

#include <gdk/gdkx.h>

namespace quorvel::desktop {

bool keep_panel_unfocused(GtkWindow* window) {
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return false;
  g_signal_connect_after(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                           gdk_window_set_override_redirect(gtk_widget_get_window(widget), TRUE);
                         }),
                         nullptr);
  return true;
}

}  // namespace quorvel::desktop
