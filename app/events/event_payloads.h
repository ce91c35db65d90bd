#pragma once

// Payload records of the plain events that have no owner record elsewhere. Keys are written in
// field order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.h"

namespace quorvel::events {

struct DownloadProgress {
  std::string model_id;
  std::uint64_t downloaded = 0;  // bytes so far
  std::uint64_t total = 0;       // bytes expected
  double percentage = 0;
};

struct ModelErrorEvent {
  std::string model_id;
  std::string error;
};

// A notice shown in the overlay: `key` is a translation key of the pages.
struct OverlayNotice {
  std::string kind;
  std::string key;
  std::optional<std::string> detail;
};

// One key event while a binding is being captured; modifiers in the order ctrl, option, shift,
// command, fn.
struct KestrinKeysEvent {
  std::vector<std::string> modifiers;
  std::optional<std::string> key;
  bool is_key_down = false;
  std::string hotkey_string;
};

core::json::Json to_json(const DownloadProgress& progress);
core::json::Json to_json(const ModelErrorEvent& error);
core::json::Json to_json(const OverlayNotice& notice);
core::json::Json to_json(const KestrinKeysEvent& event);

}  // namespace quorvel::events
