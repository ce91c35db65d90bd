#pragma once

// What the overlay's page has been told about the dictation on screen, kept for a page that
// starts listening after it was told: the overlay built at its first show loads its page after
// that show's events went out. The page reports "overlay-ready" once its listeners are in place;
// the core then tells the overlay alone again, in the order a listening page heard it:
// "show-overlay" with the state shown, the notice of a notice state, "recording-ready" when the
// microphone of the shown recording is open, and the model's "loading_started" while it loads.
// A hidden overlay is told nothing.
//
// Everything is followed on the event delivery thread, in emission order, from the events
// themselves, so the replay is what a page that had listened all along would hold.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/json_value.h"

namespace quorvel::ui::overlay {

// The page's report that it listens.
inline constexpr const char* kOverlayReadyEvent = "overlay-ready";

struct OverlayShown {
  std::optional<std::string> state;  // none while hidden
  std::optional<core::json::Json> notice;
  bool mic_ready = false;
  std::optional<core::json::Json> model_loading;  // the load's start, until it ends; kept while hidden
};

class OverlayReplay {
 public:
  // Follows the overlay's events and answers the page's report for the run.
  static std::shared_ptr<OverlayReplay> install(const core::AppHandle& app);
  ~OverlayReplay();

  OverlayShown shown() const;

 private:
  explicit OverlayReplay(core::AppHandle app) : app_(std::move(app)) {}
  void follow(const core::Event& event);
  void replay() const;

  core::AppHandle app_;
  mutable std::mutex mutex_;
  OverlayShown shown_;
  std::vector<core::ListenerId> listeners_;
};

// Manages one replay for the application (the first one installed stays).
void install_overlay_replay(const core::AppHandle& app);

}  // namespace quorvel::ui::overlay
