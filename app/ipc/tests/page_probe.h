#pragma once

// The report a webview test's page script sends on the page channel: `report(value)` in the page
// sends {"probe": value}.

#include <gtest/gtest.h>

#include "core/json_value.h"
#include "gui_harness.h"

namespace quorvel::desktop::testing {

// The value of the page's next report; other page messages are passed over.
inline core::json::Json next_probe(GuiHarness& harness) {
  while (auto message = harness.page_messages.next()) {
    core::json::Json parsed = core::json::Json::parse(message->text, nullptr, false);
    if (parsed.is_object() && parsed.contains("probe")) return parsed["probe"];
  }
  ADD_FAILURE() << "no probe report from the page";
  return nullptr;
}

}  // namespace quorvel::desktop::testing
