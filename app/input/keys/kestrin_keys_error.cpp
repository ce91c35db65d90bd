#include "input/keys/kestrin_keys_error.h"

#include <fmt/format.h>

namespace quorvel::kestrin_keys {

std::string debug_text(HotkeyId id) { return fmt::format("HotkeyId({})", id.value); }

std::string KestrinKeysError::message() const {
  switch (kind_) {
    case ErrorKind::Io:
      return fmt::format("IO error: {}", detail_);
    case ErrorKind::AccessibilityNotGranted:
      return "Accessibility permission not granted. Please enable it in System Settings > Privacy & Security > "
             "Accessibility";
    case ErrorKind::EventTapCreation:
      return fmt::format("Failed to create event tap: {}", detail_);
    case ErrorKind::RunLoopSourceCreation:
      return "Failed to create run loop source";
    case ErrorKind::HotkeyNotFound:
      return fmt::format("Hotkey with id {} not found", detail_);
    case ErrorKind::AlreadyRegistered:
      return fmt::format("Hotkey already registered: {}", detail_);
    case ErrorKind::EventLoopNotRunning:
      return "Event loop not running";
    case ErrorKind::Timeout:
      return "Operation timed out";
    case ErrorKind::RecordingFailed:
      return "Failed to start recording";
    case ErrorKind::Platform:
      return fmt::format("Platform error: {}", detail_);
    case ErrorKind::EmptyHotkey:
      return "Hotkey cannot be empty (must have at least a key or modifiers)";
    case ErrorKind::InvalidHotkeyFormat:
      return fmt::format("Invalid hotkey format: {}", detail_);
    case ErrorKind::UnknownKey:
      return fmt::format("Unknown key: {}", detail_);
    case ErrorKind::UnknownModifier:
      return fmt::format("Unknown modifier: {}", detail_);
    case ErrorKind::MutexPoisoned:
      return "Internal error: Mutex poisoned";
  }
  return "unknown error";
}

}  // namespace quorvel::kestrin_keys
