#include "ui/overlay/overlay_replay.h"

#include "core/events.h"
#include "ui/overlay/overlay_control.h"
#include "ui/overlay/overlay_log.h"

namespace quorvel::ui::overlay {
namespace {

constexpr const char* kFollowed[] = {"show-overlay",        "hide-overlay", "orvana-notice",
                                     "recording-ready",     kOverlayReadyEvent, "model-state-changed"};

std::string model_event_type(const core::json::Json& payload) {
  if (!payload.is_object()) return {};
  const auto type = payload.find("event_type");
  return type != payload.end() && type->is_string() ? type->get<std::string>() : std::string();
}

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
    auto loading = std::move(shown_.model_loading);
    shown_ = {};
    shown_.model_loading = std::move(loading);
  } else if (event.name == "orvana-notice") {
    shown_.notice = event.payload;
  } else if (event.name == "recording-ready") {
    if (!event.target || *event.target == kOverlayLabel) shown_.mic_ready = true;
  } else if (event.name == "model-state-changed") {
    const std::string type = model_event_type(event.payload);
    if (type == "loading_started") {
      shown_.model_loading = event.payload;
    } else if (type == "loading_completed" || type == "loading_failed") {
      shown_.model_loading.reset();
    }
  }
}

void OverlayReplay::replay() const {
  const OverlayShown now = shown();
  kOverlayLog.debug("The overlay's page listens; it is told again: {}", now.state.value_or("nothing"));
  if (!now.state) return;
  // To the overlay only: the other windows heard these when they happened.
  app_.emit_to(kOverlayLabel, "show-overlay", core::json::Json(*now.state));
  if (*now.state == "notice" && now.notice) app_.emit_to(kOverlayLabel, "orvana-notice", *now.notice);
  if (now.mic_ready) app_.emit_to(kOverlayLabel, "recording-ready", nullptr);
  if (now.model_loading) app_.emit_to(kOverlayLabel, "model-state-changed", *now.model_loading);
}

void install_overlay_replay(const core::AppHandle& app) {
  if (app.try_state<OverlayReplay>()) return;
  app.manage(OverlayReplay::install(app));
}

}  // namespace quorvel::ui::overlay
