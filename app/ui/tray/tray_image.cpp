#include "ui/tray/tray_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace quorvel::ui::tray {

desktop::Result<TrayImage> load_tray_image(const std::filesystem::path& file) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (!pixbuf) {
    std::string text = error ? error->message : "cannot decode image";
    if (error) g_error_free(error);
    return desktop::Result<TrayImage>::failure(std::move(text));
  }
  TrayImage image{file, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  g_object_unref(pixbuf);
  return image;
}

}  // namespace quorvel::ui::tray
