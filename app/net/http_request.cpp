#include "net/http_request.h"

#include <algorithm>
#include <utility>

namespace quorvel::net {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void HttpHeaders::set(std::string_view name, std::string value, HeaderPrivacy privacy) {
  remove(name);
  add(name, std::move(value), privacy);
}

void HttpHeaders::add(std::string_view name, std::string value, HeaderPrivacy privacy) {
  entries_.push_back(HttpHeader{std::string(name), std::move(value), privacy});
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(entries_, [&](const HttpHeader& h) { return header_name_equals(h.name, name); });
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& h : entries_) {
    if (header_name_equals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

MultipartForm& MultipartForm::text(std::string name, std::string value) {
  parts.push_back(FormPart{std::move(name), std::move(value), std::nullopt, std::nullopt});
  return *this;
}

MultipartForm& MultipartForm::file(std::string name, std::string data, std::string file_name, std::string content_type) {
  parts.push_back(FormPart{std::move(name), std::move(data), std::move(file_name), std::move(content_type)});
  return *this;
}

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest r;
  r.method = "GET";
  r.url = std::move(url);
  return r;
}

HttpRequest HttpRequest::post(std::string url) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  return r;
}

std::optional<std::string> header_value_problem(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return "header value contains a control character";
  }
  return std::nullopt;
}

HttpRequest& HttpRequest::set_header(std::string_view name, std::string value, HeaderPrivacy privacy) {
  if (name.empty() || name.find_first_of(":\r\n \t") != std::string_view::npos) {
    return mark_invalid("invalid header name");
  }
  if (auto problem = header_value_problem(value)) {
    // The reason names the header, never its value.
    return mark_invalid(*problem + " (" + std::string(name) + ")");
  }
  headers.set(name, std::move(value), privacy);
  return *this;
}

HttpRequest& HttpRequest::set_body(std::string text) {
  body = std::move(text);
  return *this;
}

HttpRequest& HttpRequest::set_form(MultipartForm form) {
  body = std::move(form);
  return *this;
}

HttpRequest& HttpRequest::set_range_from(std::uint64_t offset) {
  headers.set("Range", "bytes=" + std::to_string(offset) + "-");
  return *this;
}

HttpRequest& HttpRequest::mark_invalid(std::string reason) {
  if (!invalid_) invalid_ = std::move(reason);
  return *this;
}

}  // namespace quorvel::net
