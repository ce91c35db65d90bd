#include "shell/console_log_filter.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/startup_values.h"
#include "core/utf8.h"

namespace quorvel::shell {
namespace {

std::optional<std::uint8_t> level_named(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames{"off", "error", "warn", "info", "debug", "trace"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const auto candidate = kNames[i];
    if (name.size() == candidate.size() &&
        std::equal(name.begin(), name.end(), candidate.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b; }))
      return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::size_t prefix_length(const FilterDirective& directive) {
  return directive.prefix ? directive.prefix->size() : 0;
}

}  // namespace

ConsoleLogFilter::ConsoleLogFilter(std::vector<FilterDirective> directives)
    : directives_(std::move(directives)) {
  std::stable_sort(directives_.begin(), directives_.end(),
                   [](const auto& a, const auto& b) { return prefix_length(a) < prefix_length(b); });
}

ConsoleLogFilter ConsoleLogFilter::every_target_at(std::uint8_t limit) {
  return ConsoleLogFilter({FilterDirective{std::nullopt, limit}});
}

bool ConsoleLogFilter::passes(std::string_view target, std::uint8_t level) const {
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    if (!it->prefix || target.starts_with(*it->prefix)) return it->limit >= level;
  }
  return false;
}

FilterParseResult parse_filter_directives(std::string_view text) {
  const auto reject = [&](std::string reason) {
    return FilterParseResult{std::nullopt,
                             "invalid logging spec '" + std::string(text) + "': " + reason};
  };
  const auto sections = split(text, '/');
  if (sections.size() > 2) return reject("too many '/'s");
  if (sections.size() == 2) {
    const re2::RE2 pattern(re2::StringPiece(sections[1].data(), sections[1].size()), re2::RE2::Quiet);
    if (!pattern.ok()) return reject("invalid message pattern: " + pattern.error());
  }

  std::vector<FilterDirective> directives;
  for (const auto item : split(sections[0], ',')) {
    const std::string_view directive = core::trim_unicode_whitespace(item);
    if (directive.empty()) continue;
    const auto parts = split(directive, '=');
    if (parts.size() > 2) return reject("too many '='s in '" + std::string(directive) + "'");
    if (parts.size() == 1) {
      if (const auto level = level_named(parts[0]))
        directives.push_back({std::nullopt, *level});
      else
        directives.push_back({std::string(parts[0]), core::kLevelTrace});
      continue;
    }
    if (parts[1].empty()) {
      directives.push_back({std::string(parts[0]), core::kLevelTrace});
      continue;
    }
    const auto level = level_named(parts[1]);
    if (!level) return reject("unknown level '" + std::string(parts[1]) + "'");
    directives.push_back({std::string(parts[0]), *level});
  }
  if (directives.empty()) return {ConsoleLogFilter::every_target_at(core::kLevelError), {}};
  return {ConsoleLogFilter(std::move(directives)), {}};
}

ConsoleLogFilter console_filter_from_value(const char* value) {
  if (value == nullptr) return ConsoleLogFilter::every_target_at(core::kLevelInfo);
  const std::string_view text(value);
  if (!core::is_valid_utf8(text) || core::trim_unicode_whitespace(text).empty())
    return ConsoleLogFilter::every_target_at(core::kLevelInfo);
  auto parsed = parse_filter_directives(text);
  return parsed.filter ? std::move(*parsed.filter) : ConsoleLogFilter::every_target_at(core::kLevelInfo);
}

ConsoleLogFilter console_filter_from_environment() {
  return console_filter_from_value(std::getenv(std::string(kLogFilterVariable).c_str()));
}

}  // namespace quorvel::shell
