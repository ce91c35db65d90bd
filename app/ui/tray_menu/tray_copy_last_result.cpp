#include "ui/tray_menu/tray_copy_last_result.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "input/paste/paste_facilities.h"
#include "managers/history/history_manager.h"
#include "orvana/text/unicode_trim.h"
#include "orvana/usage/usage_store.h"
#include "ui/tray/tray_log.h"

namespace quorvel::ui::tray_menu {

namespace {

bool blank(std::string_view text) { return orvana::text::trim_unicode_whitespace(text).empty(); }

// The text this run's last dictation inserted, unless it was blank.
std::optional<std::string> last_inserted_text(const core::AppHandle& app) {
  const auto usage = app.try_state<orvana::UsageStore>();
  if (!usage) return std::nullopt;
  auto last = usage->last_dictation();
  if (!last || blank(last->inserted)) return std::nullopt;
  return std::move(last->inserted);
}

}  // namespace

void copy_last_result_from_tray(const core::AppHandle& app) {
  if (const auto inserted = last_inserted_text(app)) {
    if (const auto error = input::write_clipboard_text(app, *inserted)) {
      tray::kTrayLog.error("Failed to copy last result to clipboard: {}", *error);
    } else {
      tray::kTrayLog.info("Copied last result to clipboard via tray.");
    }
    return;
  }
  const auto history = app.state<managers::history::HistoryManager>();
  std::optional<managers::history::HistoryEntry> entry;
  try {
    entry = history->latest_entry();
  } catch (const std::exception& e) {
    tray::kTrayLog.error("Failed to fetch last completed transcription entry: {}", e.what());
    return;
  }
  if (!entry) {
    tray::kTrayLog.warn("No completed transcription history entries available for tray copy.");
    return;
  }
  // A clean-up that produced nothing leaves the transcript worth copying.
  const std::string& text = entry->post_processed_text && !blank(*entry->post_processed_text)
                                ? *entry->post_processed_text
                                : entry->transcription_text;
  if (blank(text)) {
    tray::kTrayLog.warn("Last completed transcription is empty; skipping tray copy.");
    return;
  }
  if (const auto error = input::write_clipboard_text(app, text)) {
    tray::kTrayLog.error("Failed to copy last transcript to clipboard: {}", *error);
    return;
  }
  tray::kTrayLog.info("Copied last transcript to clipboard via tray.");
}

}  // namespace quorvel::ui::tray_menu
