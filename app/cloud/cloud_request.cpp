#include "cloud/cloud_request.h"

#include <arpa/inet.h>

#include <memory>

#include <curl/curl.h>

#include "cloud/api_base.h"

namespace quorvel::cloud {

namespace {

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

bool is_loopback_host(std::string host) {
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

bool carries_credentials_safely(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  if (!scheme) return false;
  for (char& c : *scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (*scheme == "https" || *scheme == "wss") return true;
  if (*scheme != "http" && *scheme != "ws") return false;
  auto host = url_part(handle.get(), CURLUPART_HOST);
  return host && is_loopback_host(*host);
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
