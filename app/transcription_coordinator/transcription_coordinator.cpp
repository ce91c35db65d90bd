#include "transcription_coordinator/transcription_coordinator.h"

#include <exception>
#include <string>

#include "core/clock.h"
#include "core/exception_text.h"
#include "transcription_coordinator/coordinator_log.h"

namespace quorvel::transcription_coordinator {

namespace {

// Runs one step of the loop; a failure is logged and the loop goes on.
template <typename Step>
void guarded(Step&& step) {
  try {
    step();
  } catch (...) {
    kCoordinatorLog.error("Transcription coordinator panicked: {}",
                          core::exception_text(std::current_exception()));
  }
}

}  // namespace

std::shared_ptr<TranscriptionCoordinator> TranscriptionCoordinator::start(core::AppHandle app,
                                                                          CoordinatorOptions options) {
  auto [sender, receiver] = core::unbounded_channel<CoordinatorMsg>();
  auto coordinator = std::make_shared<TranscriptionCoordinator>(std::move(sender));
  coordinator->clock_ = app.clock_ptr();
  coordinator->thread_ = std::thread(
      [receiver = std::move(receiver), app = std::move(app), options = std::move(options)]() mutable {
        run_transcription_coordinator(std::move(receiver), std::move(app), std::move(options));
      });
  return coordinator;
}

TranscriptionCoordinator::~TranscriptionCoordinator() {
  sender_.reset();
  if (!thread_.joinable()) return;
  // Released by one of its own actions: the thread ends by itself once this returns.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void TranscriptionCoordinator::send_input(std::string_view binding_id, std::string_view source, bool is_pressed,
                                          settings::ShortcutActivation activation,
                                          std::chrono::nanoseconds hold_threshold, bool forced) const {
  CoordinatorInput input{std::string(binding_id), std::string(source), hold_threshold, is_pressed, forced, activation};
  if (clock_) input.at = clock_->now();
  send(std::move(input));
}

void TranscriptionCoordinator::send(CoordinatorMsg message) const {
  if (!sender_ || !sender_->send(std::move(message))) kCoordinatorLog.warn("Transcription coordinator channel closed");
}

void run_transcription_coordinator(core::Receiver<CoordinatorMsg> receiver, core::AppHandle app,
                                   CoordinatorOptions options) {
  core::Clock& clock = app.clock();
  const ActionDispatch dispatch(app, std::move(options.actions), std::move(options.is_recording));
  CoordinatorMachine machine(dispatch, options.timings);
  while (true) {
    std::optional<CoordinatorMsg> message;
    if (const auto deadline = machine.next_deadline()) {
      const auto now = clock.now();
      auto received = receiver.recv_timeout(clock, *deadline > now ? *deadline - now : core::Clock::duration::zero());
      if (received.status == core::RecvStatus::Closed) break;
      if (received.status == core::RecvStatus::Timeout) {
        guarded([&] { machine.deadline_passed(clock.now()); });
        continue;
      }
      message = std::move(received.value);
    } else {
      message = receiver.recv_blocking();
      if (!message) break;
    }
    guarded([&] { machine.handle(*message, clock.now()); });
  }
  kCoordinatorLog.debug("Transcription coordinator exited");
}

}  // namespace quorvel::transcription_coordinator
