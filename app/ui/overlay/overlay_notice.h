#pragma once

// Brief notices on the overlay, shown whatever the overlay style:
//
//   dispatch_orvana_notice(app, {"info", "orvana.notice.runningInTray", std::nullopt}, 6s);
//
// After its display time the notice gives way, unless another show came in between: to the
// running dictation's state when one is on screen, else the overlay hides.

#include "core/app_handle.h"
#include "core/clock.h"
#include "events/event_payloads.h"

namespace quorvel::ui::overlay {

// Any thread; the display runs on the main thread. "orvana-notice" goes to every window: the
// overlay shows it, and the main window's dictation pad shows an error notice as its reason.
void dispatch_orvana_notice(const core::AppHandle& app, const events::OverlayNotice& notice,
                            core::Clock::duration display_time);

}  // namespace quorvel::ui::overlay
