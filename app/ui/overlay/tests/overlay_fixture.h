#pragma once

// An application with an in-memory desktop, a stepped main loop, a manual clock, a settings store
// in a private folder and a recorder of the events that reach the windows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/log_capture.h"
#include "desktop/desktop.h"
#include "desktop/in_memory_desktop.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"
#include "ui/overlay/overlay_window.h"
#include "ui/overlay/tests/stepped_main_loop.h"

namespace quorvel::ui::testing {

class OverlayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(std::make_shared<settings::SettingsContext>(
        settings::SettingsContext{.store_path = folder.path() / "settings.json",
                                  .keys = std::make_shared<settings::ProviderKeyVault>(
                                      std::make_shared<settings::InMemorySecretStore>())}));
    app.manage<desktop::Desktop>(desktop);
    app.events().add_window_sink(sink);
  }
  // The overlay's replay, a shared state, holds the application. The store's pending write goes
  // into the folder before it is removed, not into a later test's log.
  void TearDown() override {
    app.shutdown();
    settings::flush_settings_store();
  }

  // The overlay as a desktop run builds it: at the first show, here without showing it.
  void create_overlay() {
    overlay::build_recording_overlay_on_first_show(app, {});
    ASSERT_TRUE(overlay::overlay_window_to_show(app));
    window = desktop->in_memory_window("recording_overlay");
  }

  // The events delivered so far, as "name payload" lines ("@label" when meant for one window).
  std::vector<std::string> delivered() {
    app.events().flush();
    std::vector<std::string> lines;
    for (const auto& e : sink->events()) {
      lines.push_back(e.name + " " + e.payload.dump() + (e.target ? " @" + *e.target : ""));
    }
    sink->clear();
    return lines;
  }

  test_support::TempFolder folder;
  std::shared_ptr<SteppedMainLoop> loop = std::make_shared<SteppedMainLoop>();
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  core::AppHandle app =
      core::AppHandle::create({.main_loop = loop,
                               .clock = clock,
                               .paths = {.resource_dir = [path = folder.path()] { return path; }}});
  std::shared_ptr<desktop::InMemoryDesktop> desktop = std::make_shared<desktop::InMemoryDesktop>();
  std::shared_ptr<core::RecordingWindowSink> sink = std::make_shared<core::RecordingWindowSink>();
  std::shared_ptr<desktop::InMemoryWindow> window;
  std::shared_ptr<core::log::CapturingSink> capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached{capture};
};

}  // namespace quorvel::ui::testing
