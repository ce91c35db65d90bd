#include "shown_question.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/command.h"

namespace quorvel::desktop::testing {

GtkMessageDialog* question_dialog(const std::string& title) {
  GtkMessageDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* window = toplevels; window; window = window->next) {
    if (GTK_IS_MESSAGE_DIALOG(window->data) && gtk_window_get_title(GTK_WINDOW(window->data)) == title) {
      found = GTK_MESSAGE_DIALOG(window->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

namespace {

void button_centre(GtkWidget* button, int& x, int& y) {
  GtkWidget* top = gtk_widget_get_toplevel(button);
  GtkAllocation size;
  gtk_widget_get_allocation(button, &size);
  int inside_x = 0, inside_y = 0, origin_x = 0, origin_y = 0;
  gtk_widget_translate_coordinates(button, top, size.width / 2, size.height / 2, &inside_x, &inside_y);
  gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
  x = origin_x + inside_x;
  y = origin_y + inside_y;
}

// The dialog's contents; none when it is not mapped or lacks a yes or no button.
std::optional<ShownQuestion> read_question(const std::string& title) {
  GtkMessageDialog* dialog = question_dialog(title);
  if (!dialog || !gtk_widget_get_mapped(GTK_WIDGET(dialog))) return std::nullopt;
  GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  if (!no || !yes) return std::nullopt;
  ShownQuestion shown;
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, "message-type", &shown.type, nullptr);
  shown.text = text ? text : "";
  g_free(text);
  shown.no_label = gtk_button_get_label(GTK_BUTTON(no));
  shown.yes_label = gtk_button_get_label(GTK_BUTTON(yes));
  button_centre(no, shown.no_x, shown.no_y);
  button_centre(yes, shown.yes_x, shown.yes_y);
  return shown;
}

}  // namespace

std::optional<ShownQuestion> shown_question(GuiHarness& harness, const std::string& title,
                                            std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::optional<ShownQuestion> shown;
    harness.on_main([&] {
      gdk_display_sync(gdk_display_get_default());
      shown = read_question(title);
    });
    if (shown) return shown;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "no question dialog titled " << title;
  return std::nullopt;
}

bool question_closes(GuiHarness& harness, const std::string& title, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    bool open = false;
    harness.on_main([&] {
      GtkMessageDialog* dialog = question_dialog(title);
      open = dialog && gtk_widget_get_mapped(GTK_WIDGET(dialog));
    });
    if (!open) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void click_at(int x, int y) {
  auto clicked = platform::testing::run_command(
      {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  EXPECT_TRUE(clicked.ok()) << clicked.err;
}

}  // namespace quorvel::desktop::testing
