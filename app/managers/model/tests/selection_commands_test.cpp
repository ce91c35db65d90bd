// Selecting the active model and asking about the selection and the loaded model.

#include <gmock/gmock.h>

#include <future>

#include "command_fixture.h"
#include "core/events.h"

namespace quorvel::managers::testing {
namespace {

namespace es = engine_supervisor;
using transcription::kModelStateChangedEvent;

class SelectionCommandsTest : public CommandFixture {
 protected:
  // Loads answer only once `release` opens; `started` opens when the fake receives one.
  void hold_loads(std::optional<std::string> failure = std::nullopt) {
    supervisor_.on_load = [this, failure, published = supervisor_.on_load](const es::ModelSpec& spec) {
      started_.open();
      release_.wait();
      if (failure) return es::LoadReply(es::LoadFailure::failure(*failure));
      return published(spec);
    };
  }
  Latch started_;
  Latch release_;
};

TEST_F(SelectionCommandsTest, AllModelCommandsAreRegisteredAsync) {
  EXPECT_THAT(registry_.names(),
              ::testing::UnorderedElementsAre("get_available_models", "get_model_info", "set_active_model",
                                              "get_current_model", "get_transcription_model_status",
                                              "is_model_loading", "delete_model", "rescan_local_models",
                                              "download_model", "cancel_download"));
}

TEST_F(SelectionCommandsTest, UnknownOrMissingModelsAreRefusedWithoutTouchingTheSettings) {
  add_custom_model("mine");
  start();
  settings::update_settings(app_, [](settings::AppSettings& s) {
    s.selected_model = "mine";
    s.onboarding_completed = false;
  });
  const struct {
    const char* id;
    const char* text;
  } cases[] = {{"x", "Model not found: x"}, {"small", "Model not downloaded: small"}};
  for (const auto& c : cases) {
    EXPECT_EQ(error("set_active_model", id_args(c.id)), c.text);
    EXPECT_EQ(load().selected_model, "mine");
    EXPECT_FALSE(load().onboarding_completed);
    EXPECT_EQ(result("is_model_loading"), false) << "the flag is released on a refusal";
  }
  EXPECT_TRUE(supervisor_.received().empty());
  EXPECT_THAT(error("set_active_model", "{}"), ::testing::HasSubstr("missing required key modelId"));
}

TEST_F(SelectionCommandsTest, ASecondSwitchWhileOneLoadsIsRefusedAndALaterOneAccepted) {
  add_custom_model("mine");
  start();
  hold_loads();
  auto first = std::async(std::launch::async, [&] { return call("set_active_model", id_args("mine")); });
  started_.wait();
  EXPECT_EQ(result("is_model_loading"), true);
  EXPECT_EQ(error("set_active_model", id_args("mine")), "Model load already in progress");
  // The selection is saved before the load ends.
  EXPECT_EQ(result("get_current_model"), "mine");
  EXPECT_TRUE(load().onboarding_completed);
  release_.open();
  EXPECT_TRUE(first.get().ok);
  EXPECT_EQ(result("is_model_loading"), false);
  EXPECT_EQ(result("get_transcription_model_status"), "mine");
  EXPECT_TRUE(call("set_active_model", id_args("mine")).ok);
}

TEST_F(SelectionCommandsTest, AFailedLoadRestoresTheSelectionAndKeepsOtherChanges) {
  add_custom_model("mine");
  start();
  ASSERT_EQ(load().selected_model, "");
  ASSERT_FALSE(load().onboarding_completed);
  hold_loads("bad file");
  auto switched = std::async(std::launch::async, [&] { return call("set_active_model", id_args("mine")); });
  started_.wait();
  settings::update_settings(app_, [](settings::AppSettings& s) { s.debug_mode = true; });
  release_.open();
  const core::CommandOutcome outcome = switched.get();
  ASSERT_FALSE(outcome.ok);
  const auto states = events_named(kModelStateChangedEvent);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()["event_type"], "loading_failed");
  EXPECT_EQ(outcome.error, states.back()["error"].get<std::string>()) << "the load's text, unchanged";
  EXPECT_THAT(outcome.error, ::testing::HasSubstr("bad file"));
  EXPECT_EQ(result("get_current_model"), "");
  EXPECT_FALSE(load().onboarding_completed);
  EXPECT_TRUE(load().debug_mode);
  EXPECT_EQ(result("is_model_loading"), false);
}

TEST_F(SelectionCommandsTest, UnloadImmediatelyOnlySelects) {
  add_custom_model("mine");
  add_custom_model("other");
  start();
  ASSERT_TRUE(transcription_->load_model("other"));
  settings::update_settings(app_, [](settings::AppSettings& s) {
    s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately;
  });
  app_.events().flush();  // the load's own state events are delivered before the record is cleared
  events_->clear();
  const std::size_t commands = supervisor_.received().size();
  EXPECT_TRUE(result("set_active_model", id_args("mine")).is_null());
  const auto name = models_->get_model_info("mine")->name;
  const auto states = events_named(kModelStateChangedEvent);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], (json::Json{{"event_type", "selection_changed"}, {"model_id", "mine"},
                                   {"model_name", name}, {"error", nullptr}}));
  EXPECT_EQ(supervisor_.received().size(), commands) << "nothing is loaded";
  EXPECT_EQ(result("get_transcription_model_status"), "other");
  EXPECT_EQ(result("get_current_model"), "mine");
  EXPECT_TRUE(load().onboarding_completed);
  EXPECT_TRUE(log_->contains(core::log::Level::Info,
                             "Model selection changed to mine (not loading — unload set to Immediately)."));
}

// "Loading" is the loading flag only; an empty engine is "no model loaded".
TEST_F(SelectionCommandsTest, StatusCommandsFollowTheLoadedModelAndTheLoadingFlag) {
  add_custom_model("mine");
  start();
  EXPECT_EQ(result("get_current_model"), "") << "a text, not null";
  EXPECT_TRUE(result("get_transcription_model_status").is_null());
  EXPECT_EQ(result("is_model_loading"), false) << "nothing loads before the first load";

  ASSERT_TRUE(call("set_active_model", id_args("mine")).ok);
  EXPECT_EQ(result("get_transcription_model_status"), "mine");
  EXPECT_EQ(result("is_model_loading"), false);

  transcription_->unload_model_timed();  // as the idle timer does
  EXPECT_TRUE(result("get_transcription_model_status").is_null());
  EXPECT_EQ(result("is_model_loading"), false);
  EXPECT_EQ(result("get_current_model"), "mine");
}

TEST_F(SelectionCommandsTest, ListingCommandsGiveTheTable) {
  add_custom_model("mine");
  start();
  const json::Json listed = result("get_available_models");
  ASSERT_TRUE(listed.is_array());
  EXPECT_EQ(listed.size(), models_->get_available_models().size());
  EXPECT_EQ(result("get_model_info", id_args("mine")), catalog::to_json(*models_->get_model_info("mine")));
  EXPECT_TRUE(result("get_model_info", id_args("nothing")).is_null());
}

}  // namespace
}  // namespace quorvel::managers::testing
