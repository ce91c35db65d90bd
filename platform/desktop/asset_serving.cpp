#include "desktop/asset_serving.h"

#include <array>
#include <cctype>
#include <utility>

namespace quorvel::desktop {

namespace {

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".wav", "audio/wav"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (ends_with_ci(path, extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string uri_origin(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  auto authority_end = uri.find_first_of("/?#", scheme_end + 3);
  std::string_view authority = uri.substr(scheme_end + 3, authority_end == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : authority_end - scheme_end - 3);
  // Credentials before the host are not part of the origin.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  std::string origin(uri.substr(0, scheme_end + 3));
  origin += authority;
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

std::string request_path(std::string_view uri) {
  if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri = uri.substr(scheme + 3);
    auto slash = uri.find('/');
    uri = slash == std::string_view::npos ? std::string_view{} : uri.substr(slash);
  }
  if (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
  return percent_decode(uri);
}

std::string local_file_path(std::string_view uri) {
  std::string path = request_path(uri);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

AssetResponse serve_asset_request(const AssetSource& assets, std::string_view uri,
                                  const std::vector<Header>& page_headers) {
  std::string path = request_path(uri);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto body = assets(candidate)) {
      AssetResponse response{200, content_type_for(candidate), std::move(*body), candidate, {}};
      if (response.content_type == "text/html") response.headers = page_headers;
      return response;
    }
  }
  return {500, "text/plain", "asset not found: " + path, {}, {}};
}

}  // namespace quorvel::desktop
