#include "assets/asset_server.h"

#include <array>

namespace quorvel::assets {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  if (length == 2 && lead < 0xC2) return 0;                          // overlong
  if (length == 3 && lead == 0xE0 && byte(i + 1) < 0xA0) return 0;    // overlong
  if (length == 3 && lead == 0xED && byte(i + 1) >= 0xA0) return 0;   // surrogates
  if (length == 4 && lead == 0xF0 && byte(i + 1) < 0x90) return 0;    // overlong
  if (length == 4 && (lead > 0xF4 || (lead == 0xF4 && byte(i + 1) >= 0x90))) return 0;
  return length;
}

std::string valid_utf8(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

AssetResponse text_response(int status, std::string text) {
  AssetResponse response;
  response.status = status;
  response.content_type = "text/plain";
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace

std::string request_path(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    const std::size_t path = address.find('/', scheme + 3);
    address = path == std::string_view::npos ? std::string_view{} : address.substr(path);
  }
  if (!address.empty() && address.back() == '/') address.remove_suffix(1);
  std::string decoded;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] == '%' && i + 2 < address.size() && hex_value(address[i + 1]) >= 0 && hex_value(address[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(address[i + 1]) * 16 + hex_value(address[i + 2])));
      i += 2;
    } else {
      decoded.push_back(address[i]);
    }
  }
  return valid_utf8(decoded);
}

std::string content_type_for(std::string_view path) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [suffix, type] : kTypes) {
    if (ends_with(path, suffix)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string content_security_policy(const AssetTable& table) {
  std::string scripts = "script-src 'self'";
  for (const std::string& hash : table.script_hashes()) scripts += " " + hash;
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; "
         "media-src 'self' asset: http://asset.localhost; connect-src 'self' ipc: http://ipc.localhost; "
         "object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

AssetResponse serve_asset(const AssetTable& table, std::string_view address) {
  std::string path = request_path(address);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);
  const std::string key = "/" + path;
  std::vector<std::string> candidates = {key, key + ".html", key + "/index.html"};
  // A missing script, style sheet, image or font is an error, not the main page.
  if (path.rfind("assets/", 0) != 0) candidates.push_back("/index.html");
  for (const std::string& candidate : candidates) {
    if (auto body = table.get(candidate)) {
      AssetResponse response;
      response.content_type = content_type_for(candidate);
      response.body = std::move(*body);
      if (response.content_type == "text/html") {
        response.headers.emplace_back("Content-Security-Policy", content_security_policy(table));
      }
      response.headers.emplace_back("X-Content-Type-Options", "nosniff");
      return response;
    }
  }
  if (path.rfind("assets/", 0) == 0) return text_response(404, "asset not found: " + key);
  return text_response(500, "asset not found: " + key);
}

}  // namespace quorvel::assets
