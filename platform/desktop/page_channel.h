#pragma once

// The raw channel between a page and the core. A script installed before every page defines
// `window.__QUORVEL_CHANNEL__`:
//   send(text)          hands a text to the core (Desktop's page-message handler);
//   listen(fn)          fn(text) for every text the core posts; returns a function that stops it;
//   onEvent(fn)         fn(name, payload) for every event the core delivers; returns the same.
// What the texts mean is up to the layers above.

#include <string>
#include <string_view>

#include "core/json_value.h"

namespace quorvel::desktop {

// Name of the webview's script message handler behind send().
inline constexpr std::string_view kPageChannelHandler = "quorvel";

// The script that defines the channel.
std::string page_channel_script();

// Scripts that run in the page: deliver a posted text, or an event.
std::string deliver_text_script(std::string_view text);
std::string deliver_event_script(std::string_view name, const core::json::Json& payload);

}  // namespace quorvel::desktop
