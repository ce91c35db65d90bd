#include "autostart/desktop_entry.h"

#include <string_view>

namespace quorvel::autostart {

namespace {
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
}  // namespace

std::string quote_exec_argument(const std::string& argument) {
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string out;
  if (quote) out.push_back('"');
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  if (quote) out.push_back('"');
  return out;
}

std::string exec_value(const std::vector<std::string>& command) {
  std::string line;
  for (const auto& argument : command) {
    if (!line.empty()) line.push_back(' ');
    line += quote_exec_argument(argument);
  }
  std::string value;
  for (char c : line) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value.push_back(c);
    }
  }
  return value;
}

}  // namespace quorvel::autostart
