#pragma once

// A question dialog as GTK shows it, read from the toolkit for tests that answer it with a real
// click on one of its buttons.

#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>

#include "gui_harness.h"

namespace quorvel::desktop::testing {

struct ShownQuestion {
  std::string text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  std::string no_label;
  std::string yes_label;
  // The middle of each button, in root coordinates.
  int no_x = 0, no_y = 0, yes_x = 0, yes_y = 0;
};

// The message dialog titled `title`, or none; main thread only.
GtkMessageDialog* question_dialog(const std::string& title);

// The mapped message dialog titled `title` with its yes and no buttons, once it is up within `limit`;
// none (a failure added) otherwise.
std::optional<ShownQuestion> shown_question(GuiHarness& harness, const std::string& title,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30));

// True once no dialog titled `title` is mapped, within `limit`.
bool question_closes(GuiHarness& harness, const std::string& title,
                     std::chrono::milliseconds limit = std::chrono::seconds(30));

// Moves the pointer to the root coordinates and clicks the first button there (xdotool).
void click_at(int x, int y);

}  // namespace quorvel::desktop::testing
