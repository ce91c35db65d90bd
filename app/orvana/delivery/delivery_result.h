#pragma once

// Where a dictation's final text went: inserted into its target, left on the clipboard (with the
// reason), or nowhere because the clipboard failed as well.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::orvana {

enum class TargetStatus : std::uint8_t { Ready, Restored, Gone, FocusLost, Elevated, Unknown };

// "Ready", "Restored", "Gone", "FocusLost", "Elevated", "Unknown".
std::string_view target_status_name(TargetStatus status);

struct DeliveryResult {
  enum class Kind : std::uint8_t { Inserted, Copied, Failed };
  Kind kind = Kind::Failed;
  // Inserted: Ready or Restored, or Unknown where the desktop does not tell the focused window.
  TargetStatus status = TargetStatus::Unknown;
  // Copied: "auto_paste_off", "paste_failed", "not_read", "terminal_not_read", "unnamed_window_not_read",
  // "paste_method_none", "gone", "focuslost", "elevated" or "unknown".
  // Failed: the clipboard's error text.
  std::string detail{};

  static DeliveryResult inserted(TargetStatus status) { return {Kind::Inserted, status, {}}; }
  static DeliveryResult copied(std::string detail) { return {Kind::Copied, TargetStatus::Unknown, std::move(detail)}; }
  static DeliveryResult failed(std::string error) { return {Kind::Failed, TargetStatus::Unknown, std::move(error)}; }
  bool operator==(const DeliveryResult&) const = default;
};

}  // namespace quorvel::orvana
