#include "ui/overlay/overlay_replay.h"

#include "events/event_catalogue.h"
#include "ui/overlay/overlay_control.h"
#include "ui/overlay/overlay_log.h"

namespace quorvel::ui::overlay {
namespace {

constexpr const char* kFollowed[] = {"show-overlay", "hide-overlay", "orvana-notice", "recording-ready",
                                     kOverlayReadyEvent};

}  // namespace

std::shared_ptr<OverlayReplay> OverlayReplay::install(const core::AppHandle& app) {
  std::shared_ptr<OverlayReplay> replay(new OverlayReplay(app));
  for (const char* name : kFollowed) {
    replay->listeners_.push_back(
        app.listen(name, [weak = std::weak_ptr<OverlayReplay>(replay)](const core::Event& event) {
          if (const auto self = weak.lock()) self->follow(event);
        }));
  }
  return replay;
}

OverlayReplay::~OverlayReplay() {
  for (const auto id : listeners_) app_.unlisten(id);
}

OverlayShown OverlayReplay::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void OverlayReplay::follow(const core::Event& event) {
  if (event.name == kOverlayReadyEvent) {
    replay();
    return;
  }
  std::lock_guard lock(mutex_);
  if (event.name == "show-overlay") {
    if (!event.payload.is_string()) return;
    shown_.state = event.payload.get<std::string>();
    // The page starts a recording's display afresh, its microphone not yet open.
    if (shown_.state == "recording" || shown_.state == "streaming") shown_.mic_ready = false;
  } else if (event.name == "hide-overlay") {
    shown_ = {};
  } else if (event.name == "orvana-notice") {
    shown_.notice = event.payload;
  } else if (event.name == "recording-ready") {
    if (!event.target || *event.target == kOverlayLabel) shown_.mic_ready = true;
  }
}

void OverlayReplay::replay() const {
  const OverlayShown now = shown();
  kOverlayLog.debug("The overlay's page listens; it is told again: {}", now.state.value_or("nothing"));
  if (!now.state) return;
  events::emit_catalogued(app_, "show-overlay", core::json::Json(*now.state));
  if (*now.state == "notice" && now.notice) events::emit_catalogued(app_, "orvana-notice", *now.notice);
  if (now.mic_ready) events::emit_catalogued(app_, "recording-ready", nullptr);
}

void install_overlay_replay(const core::AppHandle& app) {
  if (app.try_state<OverlayReplay>()) return;
  app.manage(OverlayReplay::install(app));
}

}  // namespace quorvel::ui::overlay
