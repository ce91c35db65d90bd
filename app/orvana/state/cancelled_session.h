#pragma once

// The end of a dictation that was cancelled before its pipeline took it: its early clean-up is
// aborted and its metrics record is logged with the outcome "cancelled".
//
//   if (auto session = orvana->take_session()) close_cancelled_session(app, std::move(*session));

#include "core/app_handle.h"
#include "orvana/state/dictation_session.h"

namespace quorvel::orvana {

// The record goes to the shared MetricsStore (and to its file with performance logging on);
// without a registered store only the clean-up is aborted.
void close_cancelled_session(const core::AppHandle& app, DictationSession session);

}  // namespace quorvel::orvana
