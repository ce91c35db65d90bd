// Questions in GTK message dialogs on a private X display: modal over the asking window, with
// the question's title, text, kind and buttons, answered by a click, a key or closing.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture_pages.h"
#include "gui_harness.h"
#include "testing/command.h"
#include "testing/prerequisites.h"
#include "x_test_client.h"

namespace quorvel::desktop::testing {
namespace {

using platform::testing::run_command;

// The dialog on screen as GTK built it: found by its title, main thread only.
GtkMessageDialog* dialog_titled(const std::string& title) {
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

struct ShownDialog {
  std::string text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  std::string no_label;
  std::string yes_label;
  // The middle of each button, in root coordinates.
  int no_x = 0, no_y = 0, yes_x = 0, yes_y = 0;
};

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

class QuestionDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.assets = fixture_assets();
    QUORVEL_REQUIRE(platform::testing::missing_tools({"xdotool", "xprop"}));
    QUORVEL_REQUIRE(harness.start());
  }

  ShownDialog read_dialog(const std::string& title) {
    ShownDialog shown;
    harness.on_main([&] {
      GtkMessageDialog* dialog = dialog_titled(title);
      ASSERT_TRUE(dialog) << "no dialog titled " << title;
      gchar* text = nullptr;
      g_object_get(dialog, "text", &text, "message-type", &shown.type, nullptr);
      shown.text = text ? text : "";
      g_free(text);
      GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
      GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
      ASSERT_TRUE(no && yes);
      shown.no_label = gtk_button_get_label(GTK_BUTTON(no));
      shown.yes_label = gtk_button_get_label(GTK_BUTTON(yes));
      button_centre(no, shown.no_x, shown.no_y);
      button_centre(yes, shown.yes_x, shown.yes_y);
    });
    return shown;
  }

  GuiHarness harness;
};

void click_at(int x, int y) {
  auto clicked = run_command({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  EXPECT_TRUE(clicked.ok()) << clicked.err;
}

void press(unsigned long window, const std::string& key) {
  auto focused = run_command({"xdotool", "windowfocus", "--sync", std::to_string(window)});
  EXPECT_TRUE(focused.ok()) << focused.err;
  auto pressed = run_command({"xdotool", "key", key});
  EXPECT_TRUE(pressed.ok()) << pressed.err;
}

TEST_F(QuestionDialogTest, TheDialogShowsTheQuestionOverItsWindowAndEachWayOfAnsweringGivesItsAnswer) {
  struct Case {
    const char* how;
    QuestionKind kind;
    GtkMessageType type;
    std::function<void(const ShownDialog&, unsigned long dialog)> answer;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"a click on the yes button", QuestionKind::Warning, GTK_MESSAGE_WARNING,
       [](const ShownDialog& d, unsigned long) { click_at(d.yes_x, d.yes_y); }, true},
      {"a click on the no button", QuestionKind::Error, GTK_MESSAGE_ERROR,
       [](const ShownDialog& d, unsigned long) { click_at(d.no_x, d.no_y); }, false},
      {"Return, on the default button", QuestionKind::Info, GTK_MESSAGE_INFO,
       [](const ShownDialog&, unsigned long dialog) { press(dialog, "Return"); }, true},
      {"Escape", QuestionKind::Info, GTK_MESSAGE_INFO,
       [](const ShownDialog&, unsigned long dialog) { press(dialog, "Escape"); }, false},
      {"closing the dialog", QuestionKind::Warning, GTK_MESSAGE_WARNING,
       [](const ShownDialog&, unsigned long dialog) { EXPECT_TRUE(send_wm_delete_window(dialog)); }, false},
  };
  harness.run([&] {
    WindowOptions options;
    options.label = "main";
    options.title = "Quorvel";
    options.data_dir = harness.data_dir() + "/main";
    auto created = harness.desktop().create_window(options);
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(created.value()->show());
    harness.sync_display();
    auto main_window = find_x_window("Quorvel", true);
    ASSERT_TRUE(main_window);

    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.how);
      const std::string title = "Delete model " + std::to_string(i);
      Inbox<bool> answers;
      Question question{title, "Delete Tiny GigaAM from this computer?", c.kind, "Delete", "Keep"};
      ASSERT_TRUE(harness.desktop().ask("main", question, [&answers](bool yes) { answers.push(yes); }));
      harness.sync_display();
      auto dialog = find_x_window(title, true);
      ASSERT_TRUE(dialog) << "the dialog is not mapped";
      auto transient = run_command({"xprop", "-id", std::to_string(*dialog), "WM_TRANSIENT_FOR", "_NET_WM_STATE"});
      char parent[32];
      std::snprintf(parent, sizeof parent, "0x%lx", *main_window);
      EXPECT_NE(transient.out.find(std::string("window id # ") + parent), std::string::npos) << transient.out;
      EXPECT_NE(transient.out.find("_NET_WM_STATE_MODAL"), std::string::npos) << transient.out;

      ShownDialog shown = read_dialog(title);
      EXPECT_EQ(shown.text, "Delete Tiny GigaAM from this computer?");
      EXPECT_EQ(shown.type, c.type);
      EXPECT_EQ(shown.no_label, "Keep");
      EXPECT_EQ(shown.yes_label, "Delete");

      c.answer(shown, *dialog);
      EXPECT_EQ(answers.next(), c.expected);
      harness.sync_display();
      EXPECT_FALSE(find_x_window(title, true)) << "the dialog stayed after its answer";
      EXPECT_EQ(answers.next(std::chrono::milliseconds(0)), std::nullopt) << "answered twice";
    }
  });
}

TEST_F(QuestionDialogTest, AQuestionOverAnUnknownWindowIsRefusedAndADialogDestroyedUnansweredDropsItsHandler) {
  harness.run([&] {
    bool called = false;
    Status refused = harness.desktop().ask("nope", Question{"Q", "Sure?"}, [&called](bool) { called = true; });
    EXPECT_EQ(refused.error(), "window `nope` not found");

    // A handler that notes its own end: the dialog's end without an answer must free it.
    WindowOptions options;
    options.label = "main";
    options.title = "Quorvel";
    options.data_dir = harness.data_dir() + "/main";
    ASSERT_TRUE(harness.desktop().create_window(options));
    auto dropped = std::make_shared<Inbox<bool>>();
    struct NotesItsEnd {
      explicit NotesItsEnd(std::shared_ptr<Inbox<bool>> inbox) : ends(std::move(inbox)) {}
      ~NotesItsEnd() { ends->push(true); }
      std::shared_ptr<Inbox<bool>> ends;
    };
    auto end = std::make_shared<NotesItsEnd>(dropped);
    ASSERT_TRUE(harness.desktop().ask("main", Question{"Going", "Sure?"}, [end, &called](bool) { called = true; }));
    end.reset();
    harness.on_main([] {
      GtkMessageDialog* dialog = dialog_titled("Going");
      ASSERT_TRUE(dialog);
      gtk_widget_destroy(GTK_WIDGET(dialog));
    });
    EXPECT_EQ(dropped->next(), true) << "the handler of a dialog gone unanswered was kept";
    EXPECT_FALSE(called);
  });
}

}  // namespace
}  // namespace quorvel::desktop::testing
