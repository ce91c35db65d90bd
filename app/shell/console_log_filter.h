#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

// The environment variable holding the console's directive filter.
inline constexpr std::string_view kLogFilterVariable = "QUORVEL_LOG";

// An optional target prefix and a level limit (0 off ... 5 trace).
struct FilterDirective {
  std::optional<std::string> prefix;
  std::uint8_t limit;

  bool operator==(const FilterDirective&) const = default;
};

// Directives kept in ascending prefix length (a missing prefix counts as 0), equal lengths in
// written order. A record passes when the last directive whose prefix its target begins with
// allows its level; a record that no directive covers does not pass.
class ConsoleLogFilter {
 public:
  explicit ConsoleLogFilter(std::vector<FilterDirective> directives);
  static ConsoleLogFilter every_target_at(std::uint8_t limit);

  bool passes(std::string_view target, std::uint8_t level) const;
  const std::vector<FilterDirective>& directives() const { return directives_; }

 private:
  std::vector<FilterDirective> directives_;
};

// Filter directives: comma-separated `level`, `prefix` or `prefix=level` items, then an
// optional "/" and a message pattern (checked, but without effect on the console).
struct FilterParseResult {
  std::optional<ConsoleLogFilter> filter;
  std::string error;  // why the whole directive text was rejected
};
FilterParseResult parse_filter_directives(std::string_view text);

// The console filter for a raw variable value (nullptr when unset): info for every target when the
// value is unset, not UTF-8, blank or rejected; error for every target when it holds no directive.
ConsoleLogFilter console_filter_from_value(const char* value);
ConsoleLogFilter console_filter_from_environment();

}  // namespace quorvel::shell
