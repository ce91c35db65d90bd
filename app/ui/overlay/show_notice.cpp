#include "ui/overlay/show_notice.h"

#include "ui/overlay/overlay_notice.h"

namespace quorvel::ui::overlay {

void show_notice(const core::AppHandle& app, std::string_view kind, std::string_view key,
                 std::optional<std::string> detail) {
  dispatch_orvana_notice(
      app, events::OverlayNotice{std::string(kind), std::string(key), std::move(detail)}, kNoticeDisplayTime);
}

}  // namespace quorvel::ui::overlay
