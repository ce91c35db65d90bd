#pragma once

// The texts pages and the core exchange over a window's channel:
//   page → core  {"kind":"loaded"} when a page starts,
//                {"kind":"invoke","id":7,"cmd":"get_app_settings","args":{...}}
//   core → page  {"kind":"reply","id":7,"ok":true,"value":...} | {...,"ok":false,"error":...}
//                {"kind":"callback","callback":3,"payload":{"event":"theme-changed","id":12,"payload":"dark"}}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/command_registry.h"
#include "core/json_value.h"

namespace quorvel::ipc {

struct PageInvoke {
  std::uint64_t id = 0;
  std::string command;
  core::json::Value args;  // null when the page sent none
};

// An invoke whose id was readable but whose other fields were not: answered with `error`.
struct BadInvoke {
  std::uint64_t id = 0;
  std::string error;
};

// Sent by the page script when a page starts: listeners of the page before it are gone.
struct PageLoaded {};

// Why a text was dropped without an answer (not JSON, no invoke, no usable id).
struct DroppedText {
  std::string reason;
};

using ParsedPageText = std::variant<PageInvoke, BadInvoke, PageLoaded, DroppedText>;

ParsedPageText parse_page_text(std::string_view text);

std::string reply_text(std::uint64_t id, const core::CommandOutcome& outcome);
std::string callback_text(std::uint64_t callback, std::string_view event, std::uint64_t event_id,
                          const core::json::Json& payload);

}  // namespace quorvel::ipc
