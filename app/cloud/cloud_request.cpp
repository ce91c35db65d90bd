#include "cloud/cloud_request.h"

#include "cloud/api_base.h"
#include "core/json_value.h"
#include "net/url_host.h"

namespace quorvel::cloud {

bool carries_credentials_safely(const std::string& url) {
  auto origin = net::url_origin(url);
  if (!origin) return false;
  if (origin->scheme == "https" || origin->scheme == "wss") return true;
  return (origin->scheme == "http" || origin->scheme == "ws") && net::is_loopback_host(origin->host);
}

net::HttpRequest client_request(std::string method, std::string url) {
  net::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

void add_credential(net::HttpRequest& request, std::string_view name, std::string value) {
  if (!carries_credentials_safely(request.url)) {
    // A URL that does not parse fails when sent anyway; this names the refusal for the rest.
    request.mark_invalid("credentials are only sent over https or to this machine");
    return;
  }
  request.set_header(name, std::move(value), net::HeaderPrivacy::Sensitive);
}

net::HttpRequest cloud_request(std::string_view path, const std::optional<std::string>& token,
                               const settings::EnvLookup& env) {
  net::HttpRequest r = client_request("POST", cloud_api_base(env) + std::string(path));
  if (token) add_credential(r, "Authorization", "Bearer " + *token);
  return r;
}

net::HttpRequest with_json_body(net::HttpRequest request, const core::json::Json& value) {
  request.set_body(value.dump());
  if (!request.headers.contains("Content-Type")) request.set_header("Content-Type", "application/json");
  return request;
}

}  // namespace quorvel::cloud
