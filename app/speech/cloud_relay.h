#pragma once

// The cloud relay's WebSocket address for a cloud API base (from cloud_api_base). The relay
// carries account and session credentials, so only "https://" bases are taken ("wss://" plus
// the rest), and "http://" ones for a loopback host (a local development server, "ws://").
// Any other base (plain HTTP to another host, no scheme) is refused with a warning and the
// built-in base serves instead.

#include <string>
#include <string_view>

namespace quorvel::speech {

std::string cloud_relay_url(std::string_view api_base);

}  // namespace quorvel::speech
