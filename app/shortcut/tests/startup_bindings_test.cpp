// Which bindings a back end registers when it starts, and that one failure spares the others.

#include "shortcut/startup_bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_capture.h"
#include "journal_backend.h"
#include "shortcut_test_support.h"

namespace quorvel::shortcut {
namespace {

namespace qlog = core::log;

class StartupBindings : public ::testing::Test {
 protected:
  void TearDown() override { app_.shutdown(); }

  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
  core::AppHandle app_ = core::AppHandle::create();
  testing::PrivateSettings settings_{app_};
  testing::JournalBackend backend_{"kestrin"};
};

TEST_F(StartupBindings, PostProcessingDecidesTheSecondBindingAndCancelIsNeverRegistered) {
  struct Row {
    bool post_process_enabled;
    std::vector<std::string> registered;
  };
  const std::vector<Row> rows = {
      {false, {"kestrin register transcribe ctrl+alt+d"}},
      {true, {"kestrin register transcribe ctrl+alt+d", "kestrin register transcribe_with_post_process option+shift+space"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.post_process_enabled);
    settings_.change([&](settings::AppSettings& s) {
      s.post_process_enabled = row.post_process_enabled;
      s.bindings["transcribe"].current_binding = "ctrl+alt+d";
      // Known only to the stored settings: not registered.
      settings::ShortcutBinding obsolete;
      obsolete.id = "obsolete";
      obsolete.current_binding = "ctrl+o";
      s.bindings["obsolete"] = obsolete;
    });
    testing::JournalBackend backend("kestrin");
    register_startup_bindings(app_, backend, "kestrin-keys shortcut");
    EXPECT_EQ(backend.journal(), row.registered);
  }
}

TEST_F(StartupBindings, AFailureIsLoggedAndTheOtherBindingsAreStillRegistered) {
  settings_.change([](settings::AppSettings& s) { s.post_process_enabled = true; });
  backend_.failure = "Failed to parse hotkey 'x': Unknown key: x";
  register_startup_bindings(app_, backend_, "kestrin-keys shortcut");
  EXPECT_EQ(backend_.journal().size(), 2u);
  EXPECT_EQ(log_->messages(qlog::Level::Error),
            (std::vector<std::string>{
                "Failed to register kestrin-keys shortcut transcribe during init: Failed to parse hotkey 'x': Unknown key: x",
                "Failed to register kestrin-keys shortcut transcribe_with_post_process during init: Failed to parse "
                "hotkey 'x': Unknown key: x"}));
}

}  // namespace
}  // namespace quorvel::shortcut
