#pragma once

// Where the start of a cloud dictation leaves the stream state it shares with the Soniox
// session's event handler (live text, first-text time, speculative runs), for the finish of that
// dictation to take. Registered with the finish pipeline (install_finish_pipeline).
//
//   app.state<StreamContextSlot>()->store(context);   // start_cloud_stream, after the stream starts
//   auto context = slot->take();                      // the finish
//   slot->discard();                                  // a cancelled or discarded dictation

#include <memory>
#include <mutex>

#include "speech/soniox_events.h"

namespace quorvel::pipeline {

class StreamContextSlot {
 public:
  // Replaces what a dictation that never finished left behind, aborting its speculative clean-up.
  void store(std::shared_ptr<speech::SonioxDictationContext> context);
  // Empties the slot; null when it was empty.
  std::shared_ptr<speech::SonioxDictationContext> take();
  // Empties the slot and aborts the speculative clean-up of what it held.
  void discard();

 private:
  std::mutex mutex_;
  std::shared_ptr<speech::SonioxDictationContext> context_;
};

}  // namespace quorvel::pipeline
