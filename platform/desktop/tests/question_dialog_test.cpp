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
#include "shown_question.h"
#include "testing/command.h"
#include "testing/prerequisites.h"
#include "x_test_client.h"

namespace quorvel::desktop::testing {
namespace {

using platform::testing::run_command;

class QuestionDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.assets = fixture_assets();
    QUORVEL_REQUIRE(platform::testing::missing_tools({"xdotool", "xprop"}));
    QUORVEL_REQUIRE(harness.start());
  }

  GuiHarness harness;
};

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
    std::function<void(const ShownQuestion&, unsigned long dialog)> answer;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"a click on the yes button", QuestionKind::Warning, GTK_MESSAGE_WARNING,
       [](const ShownQuestion& d, unsigned long) { click_at(d.yes_x, d.yes_y); }, true},
      {"a click on the no button", QuestionKind::Error, GTK_MESSAGE_ERROR,
       [](const ShownQuestion& d, unsigned long) { click_at(d.no_x, d.no_y); }, false},
      {"Return, on the default button", QuestionKind::Info, GTK_MESSAGE_INFO,
       [](const ShownQuestion&, unsigned long dialog) { press(dialog, "Return"); }, true},
      {"Escape", QuestionKind::Info, GTK_MESSAGE_INFO,
       [](const ShownQuestion&, unsigned long dialog) { press(dialog, "Escape"); }, false},
      {"closing the dialog", QuestionKind::Warning, GTK_MESSAGE_WARNING,
       [](const ShownQuestion&, unsigned long dialog) { EXPECT_TRUE(send_wm_delete_window(dialog)); }, false},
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

      const auto found = shown_question(harness, title);
      ASSERT_TRUE(found);
      const ShownQuestion& shown = *found;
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
      GtkMessageDialog* dialog = question_dialog("Going");
      ASSERT_TRUE(dialog);
      gtk_widget_destroy(GTK_WIDGET(dialog));
    });
    EXPECT_EQ(dropped->next(), true) << "the handler of a dialog gone unanswered was kept";
    EXPECT_FALSE(called);
  });
}

}  // namespace
}  // namespace quorvel::desktop::testing
