#pragma once

// Command calls from pages over the raw channel. A page sends
//   {"kind":"invoke","id":7,"cmd":"get_app_settings","args":{...}}
// and receives, once, the text
//   {"kind":"reply","id":7,"ok":true,"value":...}   or   {"kind":"reply","id":7,"ok":false,"error":"..."}
// An unknown command is answered with "Command {name} not found".

#include <functional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/command_registry.h"

namespace quorvel::desktop {

using PageReply = std::function<void(std::string text)>;

// Dispatches one message of window `window`. `reply` may run later and on another thread (async
// commands). A message that is no invoke, or whose id cannot be read, is logged and dropped; a
// malformed invoke with a readable id is answered with an error.
void route_page_invoke(const core::CommandRegistry& commands, const core::AppHandle& app, std::string window,
                       std::string_view text, PageReply reply);

}  // namespace quorvel::desktop
