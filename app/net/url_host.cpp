#include "net/url_host.h"

#include <arpa/inet.h>

#include <memory>

#include <curl/curl.h>

namespace quorvel::net {

namespace {

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::optional<UrlOrigin> url_origin(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  const std::string text(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  auto host = url_part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  const bool user_info = url_part(handle.get(), CURLUPART_USER) || url_part(handle.get(), CURLUPART_PASSWORD);
  return UrlOrigin{lower_ascii(std::move(*scheme)), lower_ascii(std::move(*host)), user_info};
}

bool is_loopback_host(std::string_view host) {
  const std::string name = lower_ascii(std::string(host));
  if (name == "localhost" || name == "[::1]" || name == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool is_loopback_url(std::string_view url) {
  auto origin = url_origin(url);
  return origin && is_loopback_host(origin->host);
}

}  // namespace quorvel::net
