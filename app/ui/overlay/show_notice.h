#pragma once

// The dictation pipeline's notices: a short message on the recording overlay, keyed by a
// translation key of the pages ("orvana.notice.copied", ...), with an optional machine detail.
//
//   show_notice(app, "copied", "orvana.notice.copied", "paste_failed");
//   show_notice(app, "info", "orvana.notice.limitReached", std::nullopt);

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"

namespace quorvel::ui::overlay {

inline constexpr std::chrono::milliseconds kNoticeDisplayTime{3500};

// Any thread; returns at once. The overlay shows the notice for kNoticeDisplayTime.
void show_notice(const core::AppHandle& app, std::string_view kind, std::string_view key,
                 std::optional<std::string> detail);

}  // namespace quorvel::ui::overlay
