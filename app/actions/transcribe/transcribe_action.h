#pragma once

// The action of "transcribe" and "transcribe_with_post_process": its start decides whether a
// dictation may begin, prepares the session, starts the stream and the recorder and shows the
// recording state; its stop shows the transcribing state, undoes the mute, plays the stop sound,
// marks the pipeline busy and hands the dictation to the pipeline. Both need the registered
// DictationPorts and orvana::OrvanaState (a missing one stops the program).

#include "actions/shortcut_action.h"

namespace quorvel::actions::transcribe {

class TranscribeAction final : public ShortcutAction {
 public:
  // With `post_process` the dictation cleans up its transcript whatever `cleanup_enabled` says:
  // start plans (and asks consent for) the clean-up and the pipeline gets the setting switched on.
  explicit TranscribeAction(bool post_process) : post_process_(post_process) {}

  bool post_process() const { return post_process_; }

  void start(const core::AppHandle& app, std::string_view binding_id, std::string_view source) const override;
  void stop(const core::AppHandle& app, std::string_view binding_id, std::string_view source) const override;

 private:
  bool post_process_;
};

}  // namespace quorvel::actions::transcribe
