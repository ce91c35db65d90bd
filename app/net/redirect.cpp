#include "net/redirect.h"

#include <memory>
#include <optional>

#include <curl/curl.h>

namespace quorvel::net {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || text == nullptr) return "";
    std::string out = text;
    curl_free(text);
    return out;
  };
  Origin o{part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0), part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  for (char& c : o.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : o.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

}  // namespace

bool same_origin(const std::string& a, const std::string& b) {
  auto x = origin_of(a);
  auto y = origin_of(b);
  return x && y && *x == *y;
}

HttpResult<HttpRequest> follow_redirect(const HttpRequest& previous, int status, const std::string& location) {
  auto target = origin_of(location);
  if (!target || (target->scheme != "http" && target->scheme != "https")) {
    return HttpError{HttpErrorKind::Network, "redirect to an unsupported location", 0};
  }
  HttpRequest next = previous;
  next.url = location;
  const bool becomes_get = status == 303 || ((status == 301 || status == 302) && previous.method == "POST");
  if (becomes_get) {
    if (next.method != "HEAD") next.method = "GET";
    next.body = std::monostate{};
    next.headers.remove("Content-Type");
    next.headers.remove("Content-Length");
  } else if (std::holds_alternative<StreamedBody>(previous.body)) {
    return HttpError{HttpErrorKind::InvalidRequest, "a streamed body cannot be sent again after a redirect", 0};
  }
  if (!same_origin(previous.url, location)) {
    HttpHeaders kept;
    for (const HttpHeader& h : previous.headers.entries()) {
      if (h.privacy == HeaderPrivacy::Sensitive || header_name_equals(h.name, "Authorization") ||
          header_name_equals(h.name, "Proxy-Authorization") || header_name_equals(h.name, "Cookie")) {
        continue;
      }
      if (becomes_get && (header_name_equals(h.name, "Content-Type") || header_name_equals(h.name, "Content-Length"))) {
        continue;
      }
      kept.add(h.name, h.value, h.privacy);
    }
    next.headers = std::move(kept);
  }
  return next;
}

}  // namespace quorvel::net
