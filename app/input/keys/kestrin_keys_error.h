#pragma once

// The keyboard-hook library's error: a kind and the value some kinds carry, shown by message().

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvel::kestrin_keys {

struct HotkeyId {
  std::uint32_t value = 0;
  friend constexpr bool operator==(HotkeyId, HotkeyId) = default;
  friend constexpr auto operator<=>(HotkeyId, HotkeyId) = default;
};

// "HotkeyId(3)".
std::string debug_text(HotkeyId id);

enum class ErrorKind : std::uint8_t {
  Io,
  AccessibilityNotGranted,
  EventTapCreation,
  RunLoopSourceCreation,
  HotkeyNotFound,
  AlreadyRegistered,
  EventLoopNotRunning,
  Timeout,
  RecordingFailed,
  Platform,
  EmptyHotkey,
  InvalidHotkeyFormat,
  UnknownKey,
  UnknownModifier,
  MutexPoisoned,
};

class KestrinKeysError {
 public:
  static KestrinKeysError io(std::string detail) { return {ErrorKind::Io, std::move(detail)}; }
  static KestrinKeysError accessibility_not_granted() { return {ErrorKind::AccessibilityNotGranted, {}}; }
  static KestrinKeysError event_tap_creation(std::string reason) {
    return {ErrorKind::EventTapCreation, std::move(reason)};
  }
  static KestrinKeysError hotkey_not_found(HotkeyId id) { return {ErrorKind::HotkeyNotFound, debug_text(id)}; }
  static KestrinKeysError already_registered(std::string what) {
    return {ErrorKind::AlreadyRegistered, std::move(what)};
  }
  static KestrinKeysError event_loop_not_running() { return {ErrorKind::EventLoopNotRunning, {}}; }
  static KestrinKeysError timeout() { return {ErrorKind::Timeout, {}}; }
  static KestrinKeysError platform(std::string detail) { return {ErrorKind::Platform, std::move(detail)}; }
  static KestrinKeysError empty_hotkey() { return {ErrorKind::EmptyHotkey, {}}; }
  static KestrinKeysError invalid_hotkey_format(std::string detail) {
    return {ErrorKind::InvalidHotkeyFormat, std::move(detail)};
  }
  static KestrinKeysError unknown_key(std::string piece) { return {ErrorKind::UnknownKey, std::move(piece)}; }
  static KestrinKeysError unknown_modifier(std::string piece) {
    return {ErrorKind::UnknownModifier, std::move(piece)};
  }
  static KestrinKeysError mutex_poisoned() { return {ErrorKind::MutexPoisoned, {}}; }

  ErrorKind kind() const { return kind_; }
  // The carried value (reason, piece, id text), empty for kinds that carry none.
  const std::string& detail() const { return detail_; }
  // The text shown to users and written to logs.
  std::string message() const;

  friend bool operator==(const KestrinKeysError&, const KestrinKeysError&) = default;

 private:
  KestrinKeysError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  ErrorKind kind_;
  std::string detail_;
};

// A value or the error that prevented it.
template <typename T>
class Result {
 public:
  Result(T value) : outcome_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(KestrinKeysError error) : outcome_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const noexcept { return outcome_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  const T& value() const& { return std::get<0>(outcome_); }
  T&& value() && { return std::get<0>(std::move(outcome_)); }
  const KestrinKeysError& error() const& { return std::get<1>(outcome_); }

 private:
  std::variant<T, KestrinKeysError> outcome_;
};

// Success, or the error of an operation that yields nothing.
using MaybeError = std::optional<KestrinKeysError>;

}  // namespace quorvel::kestrin_keys
