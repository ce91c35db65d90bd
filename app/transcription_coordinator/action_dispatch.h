#pragma once

// Runs the start or stop of a binding's action on the caller's thread and tells whether a start
// left the recorder recording.

#include <functional>
#include <memory>
#include <string_view>

#include "actions/action_map.h"
#include "core/app_handle.h"

namespace quorvel::transcription_coordinator {

class ActionDispatch {
 public:
  // `is_recording` reports the recorder's flag; without it the recording manager's flag is read
  // when one is registered, else nothing counts as recording.
  ActionDispatch(core::AppHandle app, std::shared_ptr<const actions::ActionMap> actions,
                 std::function<bool()> is_recording = {});

  // Runs the binding's start; true when the recorder records afterwards. A binding without an
  // action logs the warning "No action in ACTION_MAP for '…'" and gives false. An exception of
  // the action is logged and counts as a start that did not record.
  bool start(std::string_view binding_id, std::string_view source) const;
  // Runs the binding's stop; false when there is no action or the action threw (both logged).
  bool stop(std::string_view binding_id, std::string_view source) const;

 private:
  bool recording() const;

  core::AppHandle app_;
  std::shared_ptr<const actions::ActionMap> actions_;
  std::function<bool()> is_recording_;
};

}  // namespace quorvel::transcription_coordinator
