#pragma once

// Building requests to the cloud service.
//
//   auto r = with_json_body(cloud_request("/v1/device/start", std::nullopt), json::Json{{"name", n}});
//   auto reply = co_await send_cloud_request(std::move(r), 10s);

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "net/http_request.h"
#include "settings/preferred_language.h"

namespace quorvel::cloud {

// A request of any method to `url`. A URL that does not parse fails only when sent.
net::HttpRequest client_request(std::string method, std::string url);

// A POST to the API base followed by `path` (which starts with "/"), with
// "Authorization: Bearer <token>" (sensitive: never shown, never sent to another origin) when a
// token is given. A token is never sent over plain http to a host other than this machine:
// such a request fails when sent, with the kind "network".
net::HttpRequest cloud_request(std::string_view path, const std::optional<std::string>& token,
                               const settings::EnvLookup& env = settings::process_environment());

// Attaches a credential header to `request` unless that would send it in the clear to another
// machine (see cloud_request).
void add_credential(net::HttpRequest& request, std::string_view name, std::string value);

// Sets the body to the JSON text of `value` and "Content-Type: application/json" unless the
// request already has a content type.
net::HttpRequest with_json_body(net::HttpRequest request, const core::json::Json& value);

// True for https URLs and for http URLs to 127.0.0.0/8, ::1 or localhost; false for anything
// else, including URLs that do not parse.
bool carries_credentials_safely(const std::string& url);

}  // namespace quorvel::cloud
