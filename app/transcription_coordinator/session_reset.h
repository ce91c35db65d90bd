#pragma once

// The end of a dictation pipeline, cancelled or not:
//
//   reset_after_orvana_session(app);
//
// in this order: clears the pipeline's busy flag (when OrvanaState is registered); tells the
// shortcut layer that the recording has ended and that the cancel shortcut is no longer needed;
// unloads the model at once when the unload setting is "immediately"; and tells the coordinator
// (when registered) that the pipeline has drained. The shortcut layer's DictationShortcuts and
// the TranscriptionManager must be registered.

#include "core/app_handle.h"

namespace quorvel::transcription_coordinator {

// What a dictation asks of the shortcut layer while it runs.
class DictationShortcuts {
 public:
  virtual ~DictationShortcuts() = default;
  // The secure-input state's recording flag goes false; a waiting fallback reconciliation runs.
  virtual void recording_ended() = 0;
  // The cancel shortcut is no longer asked for; its registration follows.
  virtual void release_cancel_shortcut() = 0;
};

void reset_after_orvana_session(const core::AppHandle& app);

}  // namespace quorvel::transcription_coordinator
