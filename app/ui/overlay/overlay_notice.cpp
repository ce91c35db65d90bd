#include "ui/overlay/overlay_notice.h"

#include "events/event_emitters.h"
#include "ui/overlay/overlay_control.h"
#include "ui/overlay/overlay_display.h"
#include "ui/overlay/overlay_window.h"

namespace quorvel::ui::overlay {
namespace {

// Main thread, when the notice's display time is over.
void end_notice(const core::AppHandle& app, std::uint64_t generation) {
  const auto shared = overlay_control(app);
  if (shared->generation() != generation) return;
  if (const auto dictation = shared->dictation_state()) {
    show_overlay(app, *dictation);
  } else {
    hide_recording_overlay(app);
  }
}

}  // namespace

void dispatch_orvana_notice(const core::AppHandle& app, const events::OverlayNotice& notice,
                            core::Clock::duration display_time) {
  app.run_on_main_thread([app, notice, display_time] {
    if (!overlay_window_to_show(app)) return;
    show_overlay(app, "notice");
    events::emit_orvana_notice(app, notice);
    const auto shared = overlay_control(app);
    const std::uint64_t generation = shared->generation();
    shared->timings().launch_timer(app, display_time, [app, generation] {
      app.run_on_main_thread([app, generation] { end_notice(app, generation); });
    });
  });
}

}  // namespace quorvel::ui::overlay
