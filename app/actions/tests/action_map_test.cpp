// The map of bindings and the cancel and test actions.

#include "actions/action_map.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/app_handle.h"
#include "core/log_capture.h"

namespace quorvel::actions {
namespace {

namespace qlog = core::log;

class NamedAction final : public ShortcutAction {
 public:
  void start(const core::AppHandle&, std::string_view, std::string_view) const override {}
  void stop(const core::AppHandle&, std::string_view, std::string_view) const override {}
};

TEST(ActionMap, HoldsTheFourBindings) {
  auto transcribe = std::make_shared<NamedAction>();
  auto with_post_process = std::make_shared<NamedAction>();
  auto map = make_action_map({.transcribe = transcribe, .transcribe_with_post_process = with_post_process});

  std::vector<std::string> bindings;
  for (const auto& [binding, action] : map->entries()) bindings.push_back(binding);
  EXPECT_EQ(bindings, (std::vector<std::string>{"cancel", "test", "transcribe", "transcribe_with_post_process"}));
  EXPECT_EQ(map->find("transcribe"), transcribe);
  EXPECT_EQ(map->find("transcribe_with_post_process"), with_post_process);
  EXPECT_EQ(map->find("dictate"), nullptr);
}

TEST(ActionMap, CancelStartsTheCancellationAndItsStopDoesNothing) {
  int cancels = 0;
  auto app = core::AppHandle::create();
  auto map = make_action_map({.cancel_current_operation = [&](const core::AppHandle&) { ++cancels; }});
  const auto cancel = map->find("cancel");
  ASSERT_TRUE(cancel);
  cancel->stop(app, "cancel", "Escape");
  EXPECT_EQ(cancels, 0);
  cancel->start(app, "cancel", "Escape");
  EXPECT_EQ(cancels, 1);
}

TEST(ActionMap, TestActionLogsItsStartAndStopWithTheApplicationName) {
  auto log = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(log);
  auto app = core::AppHandle::create({.info = {"quorvel", "1", "app.quorvel.desktop"}});
  const auto test = make_action_map({})->find("test");
  ASSERT_TRUE(test);
  test->start(app, "test", "Ctrl+T");
  test->stop(app, "test", "Ctrl+T");
  EXPECT_EQ(log->records(),
            (std::vector<qlog::CapturedRecord>{
                {"quorvel_lib::actions", qlog::Level::Info, "Shortcut ID 'test': Started - Ctrl+T (App: quorvel)"},
                {"quorvel_lib::actions", qlog::Level::Info, "Shortcut ID 'test': Stopped - Ctrl+T (App: quorvel)"}}));
}

}  // namespace
}  // namespace quorvel::actions
