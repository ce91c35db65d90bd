#include "orvana/notice/show_notice.h"

#include "shell/overlay/overlay_notice.h"

namespace quorvel::orvana {

void show_notice(const core::AppHandle& app, std::string_view kind, std::string_view key,
                 std::optional<std::string> detail) {
  shell::overlay::dispatch_orvana_notice(
      app, events::OverlayNotice{std::string(kind), std::string(key), std::move(detail)}, kNoticeDisplayTime);
}

}  // namespace quorvel::orvana
