#pragma once

// Delivery of a dictation's final text: into the application the dictation started in, brought
// back to the front first when the focus moved away, or onto the clipboard when pasting is off,
// the target is gone or will not come forward, or the paste does not reach it. Where the desktop
// tells nothing about its applications, into the focused window if it reads the pasted text.
//
//   DeliveryResult r = decide_injection_target(app, text, session.target, settings.auto_paste);

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/clock.h"
#include "input/paste/paste_miss.h"
#include "input/target/application_workspace.h"
#include "orvana/delivery/delivery_result.h"
#include "orvana/state/dictation_session.h"

namespace quorvel::orvana {

struct DeliveryTimings {
  // How long re-activation may take before the focus counts as lost.
  std::chrono::milliseconds deadline{400};
  std::chrono::milliseconds poll{25};
  int activation_requests = 3;
};

// A text goes somewhere; the error text when it could not.
using TextSink = std::function<std::optional<std::string>(const std::string& text)>;
// A text is pasted; why it did not reach the application, if so.
using PasteSink = std::function<std::optional<input::PasteMiss>(const std::string& text)>;

struct DeliveryServices {
  input::ApplicationWorkspace& workspace;
  PasteSink paste;
  TextSink write_clipboard;
  core::Clock& clock;
  DeliveryTimings timings{};
};

// Blocks (a blocking-pool thread): re-activation waits up to the deadline plus one poll.
DeliveryResult deliver_final_text(const DeliveryServices& services, const std::string& text,
                                  const std::optional<DictationTarget>& target, bool auto_paste);

// The same with the registered ApplicationWorkspace and paste facilities (both must be
// registered) and the application's clock.
DeliveryResult decide_injection_target(const core::AppHandle& app, const std::string& text,
                                       const std::optional<DictationTarget>& target, bool auto_paste);

}  // namespace quorvel::orvana
