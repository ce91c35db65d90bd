// The pages' questions through the desktop application's GTK dialog: the Models page and the
// history limit in a real WebKitGTK webview against the real core, clicked as a person clicks,
// with the dialog answered by a click on either button. Screenshots (question-*.png) show the
// dialogs over the pages.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "settings/settings_store.h"
#include "shown_question.h"
#include "testing/command.h"
#include "testing/prerequisites.h"
#include "webkit_page_shots.h"

namespace quorvel::web_pages {
namespace {

namespace fs = std::filesystem;
using desktop::testing::click_at;
using desktop::testing::shown_question;
using platform::testing::run_command;

constexpr const char* kWindowTitle = "Quorvel main";

PageShot main_section(const std::string& route, const std::string& selector) {
  return PageShot{.label = "main", .page = "/", .size = {980, 700}, .panel = false, .ready_selector = selector,
                  .drawn_colours = 16, .route = route, .events = {}, .name = "", .shown_colour = "",
                  .shown_pixels = 0, .ready_text = ""};
}

void click(WebkitPageShots& shots, const std::string& selector) {
  const auto point = shots.locate("main", selector);
  ASSERT_TRUE(point);
  click_at(point->x, point->y);
}

// Waits until `done` holds; false when it does not within a few seconds.
template <typename Condition>
bool eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Replaces the text of the field under `selector` by `text` with the keyboard, then, once the page
// holds the typed text, leaves the field with a click beside it. (xdotool returns before the page
// has the keys: on a loaded machine a click straight after left the field with its old text. Not
// with Enter: a Return that xdotool holds long enough for the dialog to come up was seen to answer
// it.)
void type_into(WebkitPageShots& shots, const std::string& selector, const std::string& text) {
  const auto field = shots.locate("main", selector);
  ASSERT_TRUE(field);
  click_at(field->x, field->y);
  const auto window = desktop::testing::find_x_window(kWindowTitle, true);
  ASSERT_TRUE(window);
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"xdotool", "windowfocus", "--sync", std::to_string(*window)},
        std::vector<std::string>{"xdotool", "key", "ctrl+a"}, std::vector<std::string>{"xdotool", "type", text}}) {
    const auto done = run_command(step);
    ASSERT_TRUE(done.ok()) << step[1] << ": " << done.err;
  }
  const auto typed = [&] { return shots.value_of("main", selector) == text; };
  ASSERT_TRUE(eventually(typed)) << "the field holds " << shots.value_of("main", selector).value_or("nothing")
                                 << " after typing " << text;
  click_at(field->x - 300, field->y);  // the empty middle of the field's row
}

// The dialog titled `title`, shot as `name`, then answered by a click on its yes or no button.
void answer(WebkitPageShots& shots, const std::string& title, const std::string& text, bool yes,
            const std::string& name) {
  const auto shown = shown_question(shots.gui(), title);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text, text);
  EXPECT_EQ(shown->type, GTK_MESSAGE_WARNING);
  EXPECT_EQ(shown->yes_label, "Yes");
  EXPECT_EQ(shown->no_label, "No");
  const fs::path image = shots.folder() / ("question-" + name + ".png");
  const auto shot = run_command({"import", "-window", "root", image.string()});
  EXPECT_TRUE(shot.ok()) << shot.err;
  std::cout << "screenshot: " << image.string() << "\n";
  if (yes)
    click_at(shown->yes_x, shown->yes_y);
  else
    click_at(shown->no_x, shown->no_y);
  EXPECT_TRUE(desktop::testing::question_closes(shots.gui(), title)) << "the click did not answer the dialog";
}

std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(PageQuestionsTest, DeletingAModelAndLoweringTheHistoryLimitHappenOnlyOnAYesInTheDialog) {
  QUORVEL_REQUIRE(platform::testing::missing_tools({"xdotool"}));
  WebkitPageShots shots;
  // Deleting a model reaches the transcription manager, which lets go of the model in use.
  QUORVEL_REQUIRE(shots.start(fs::path(QUORVEL_BINARY)));
  const core::AppHandle& app = shots.core().app();
  settings::update_settings(app, [](settings::AppSettings& stored) {
    stored.onboarding_completed = true;
    stored.privacy_consent_version = 2;
    stored.history_enabled = true;
    stored.recording_retention_period = settings::RecordingRetentionPeriod::PreserveLimit;
    stored.history_limit = 5;
  });
  const auto models = app.state<managers::ModelManager>();
  const fs::path model = models->models_dir() / "delete-me.gguf";
  std::ofstream(model) << "a custom model";
  std::ofstream(models->models_dir() / "in-use.gguf") << "the custom model in use";
  models->rescan_models();
  settings::update_settings(app, [](settings::AppSettings& stored) { stored.selected_model = "in-use"; });
  const auto history = app.state<managers::history::HistoryManager>();
  for (int i = 0; i < 5; ++i) {
    const std::string recording = "orvana-2026010" + std::to_string(i) + "-120000.000.wav";
    std::ofstream(history->recordings_dir() / recording) << "RIFF";
    history->insert_entry(recording, "entry " + std::to_string(i), false, std::nullopt, std::nullopt);
  }
  const auto rows = [&] { return history->get_history_entries(std::nullopt, std::nullopt).entries.size(); };
  ASSERT_EQ(rows(), 5u);

  shots.run([&] {
    const std::string delete_button = "[data-model=\"delete-me\"] button[title^=\"Delete\"]";
    ASSERT_FALSE(shots.show(main_section("models", delete_button)).is_null());
    const std::string deletion_text =
        "Are you sure you want to delete Delete Me? You will need to download it again to use it.";

    ASSERT_NO_FATAL_FAILURE(click(shots, delete_button));
    ASSERT_NO_FATAL_FAILURE(answer(shots, "Delete Model", deletion_text, false, "delete-model"));
    ASSERT_NO_FATAL_FAILURE(click(shots, delete_button));  // still there: the dialog is gone, the card stays
    EXPECT_TRUE(fs::exists(model)) << "a No deleted the model";
    ASSERT_NO_FATAL_FAILURE(answer(shots, "Delete Model", deletion_text, true, "delete-model-again"));
    EXPECT_TRUE(eventually([&] { return !fs::exists(model); })) << "a Yes left the model";

    const std::string limit_field = "[data-settings-tab=\"privacy\"] input[type=\"number\"]";
    ASSERT_FALSE(shots.show(main_section("settings:privacy", limit_field)).is_null());
    const std::string prune_text =
        "Keep only the latest 2 history entries? Older entries that are not saved, and their recordings, are deleted.";
    ASSERT_NO_FATAL_FAILURE(type_into(shots, limit_field, "2"));
    ASSERT_NO_FATAL_FAILURE(answer(shots, "Lower the history limit", prune_text, false, "history-limit"));
    ASSERT_NO_FATAL_FAILURE(type_into(shots, limit_field, "2"));
    EXPECT_EQ(rows(), 5u) << "a No pruned the history";
    EXPECT_EQ(settings::load_settings(app).history_limit, 5u);
    ASSERT_NO_FATAL_FAILURE(answer(shots, "Lower the history limit", prune_text, true, "history-limit-again"));
    EXPECT_TRUE(eventually([&] { return rows() == 2u; })) << rows() << " rows after a Yes";
    EXPECT_EQ(settings::load_settings(app).history_limit, 2u);
    EXPECT_EQ(files_in(history->recordings_dir()), 2u);
  });
}

}  // namespace
}  // namespace quorvel::web_pages
