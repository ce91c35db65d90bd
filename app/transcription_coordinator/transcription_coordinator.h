#pragma once

// The transcription coordinator: one channel where every input that starts or stops a dictation
// arrives (shortcut presses and releases, signals, second launches, the toggle command, cancels
// and the pipeline's end), and the thread that applies the activation modes to them and runs the
// bindings' actions. Senders never block.
//
//   auto coordinator = TranscriptionCoordinator::start(app, {.actions = action_map});
//   app.manage(coordinator);
//   coordinator->send_input("transcribe", "SIGUSR2", true, ShortcutActivation::Toggle, {}, true);
//
// The thread ends when the coordinator is released (its destructor joins it). A failure while a
// message is handled is logged and the thread goes on with the next message.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "actions/action_map.h"
#include "core/app_handle.h"
#include "core/channel.h"
#include "transcription_coordinator/coordinator_machine.h"
#include "transcription_coordinator/coordinator_msg.h"

namespace quorvel::transcription_coordinator {

struct CoordinatorOptions {
  std::shared_ptr<const actions::ActionMap> actions{};
  // Whether the recorder records; by default the registered recording manager's flag.
  std::function<bool()> is_recording{};
  CoordinatorTimings timings{};
};

class TranscriptionCoordinator {
 public:
  // Starts the coordinator thread on the application's clock.
  static std::shared_ptr<TranscriptionCoordinator> start(core::AppHandle app, CoordinatorOptions options);

  // A coordinator whose channel is served elsewhere.
  explicit TranscriptionCoordinator(core::Sender<CoordinatorMsg> sender) : sender_(std::move(sender)) {}
  ~TranscriptionCoordinator();
  TranscriptionCoordinator(const TranscriptionCoordinator&) = delete;
  TranscriptionCoordinator& operator=(const TranscriptionCoordinator&) = delete;

  void send_input(std::string_view binding_id, std::string_view source, bool is_pressed,
                  settings::ShortcutActivation activation, std::chrono::nanoseconds hold_threshold, bool forced) const;
  // Queues a message; when the coordinator thread is gone it is dropped with the warning
  // "Transcription coordinator channel closed".
  void send(CoordinatorMsg message) const;

 private:
  std::optional<core::Sender<CoordinatorMsg>> sender_;
  // The coordinator thread's clock, which stamps each input as it is sent.
  std::shared_ptr<core::Clock> clock_;
  std::thread thread_;
};

// The thread body: serves the channel until every sender is gone.
void run_transcription_coordinator(core::Receiver<CoordinatorMsg> receiver, core::AppHandle app,
                                   CoordinatorOptions options);

}  // namespace quorvel::transcription_coordinator
