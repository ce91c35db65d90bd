#include "settings/settings_debug.h"

#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/debug_text.h"
#include "settings/record_fields.h"

namespace quorvel::settings {

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

class Printer {
 public:
  explicit Printer(bool pretty) : pretty_(pretty) {}

  std::string print(bool value, int) const { return core::debug(value); }
  std::string print(std::uint16_t value, int) const { return std::to_string(value); }
  std::string print(std::uint32_t value, int) const { return std::to_string(value); }
  std::string print(std::uint64_t value, int) const { return std::to_string(value); }
  std::string print(float value, int) const { return core::debug_float(value); }
  std::string print(double value, int) const { return core::debug_float(value); }
  std::string print(const std::string& value, int) const { return core::debug_string(value); }

  template <typename E>
    requires std::is_enum_v<E>
  std::string print(E value, int) const {
    return std::string(enum_debug_name(value));
  }

  template <typename T>
  std::string print(const std::optional<T>& value, int depth) const {
    if (!value) return "None";
    if (!pretty_) return "Some(" + print(*value, depth) + ")";
    return "Some(\n" + indent(depth + 1) + print(*value, depth + 1) + ",\n" + indent(depth) + ")";
  }

  std::string print(const GpuDevice& value, int depth) const {
    return print(static_cast<const std::optional<std::string>&>(value), depth);
  }

  template <typename T>
  std::string print(const std::vector<T>& value, int depth) const {
    std::vector<std::string> items;
    for (const auto& item : value) items.push_back(print(item, depth + 1));
    return group("[", items, "]", depth);
  }

  template <typename T>
  std::string print(const std::map<std::string, T>& value, int depth) const {
    std::vector<std::string> items;
    for (const auto& [key, item] : value) items.push_back(core::debug_string(key) + ": " + print(item, depth + 1));
    return group("{", items, "}", depth);
  }

  std::string print(const SecretMap& value, int depth) const {
    std::vector<std::string> items;
    for (const auto& [id, key] : value) {
      items.push_back(core::debug_string(id) + ": " + core::debug_string(key.empty() ? "" : kRedacted));
    }
    return group("{", items, "}", depth);
  }

  template <SettingsRecord R>
  std::string print(const R& record, int depth) const {
    std::vector<std::string> fields;
    RecordInfo<R>::visit(record, [&](std::string_view name, bool, const auto& field) {
      fields.push_back(std::string(name) + ": " + print_field(name, field, depth + 1));
    });
    std::string head(RecordInfo<R>::type_name);
    if (!pretty_) return head + " { " + join(fields) + " }";
    return group(head + " {", fields, "}", depth);
  }

 private:
  template <typename T>
  std::string print_field(std::string_view name, const T& field, int depth) const {
    if constexpr (std::is_same_v<T, std::string>) {
      if (name == "install_id" && !field.empty()) return core::debug_string(kRedacted);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      if (name == "llm_custom_base_url" && field) {
        return print(std::optional<std::string>(redact_url_credentials(*field)), depth);
      }
    }
    return print(field, depth);
  }

  std::string indent(int depth) const { return std::string(static_cast<std::size_t>(4 * depth), ' '); }

  static std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out;
  }

  std::string group(const std::string& open, const std::vector<std::string>& items, const char* close,
                    int depth) const {
    if (items.empty()) return open.back() == '{' && open.size() > 1 ? open + " " + close : open + close;
    if (!pretty_) return open + join(items) + close;
    std::string out = open + "\n";
    for (const auto& item : items) out += indent(depth + 1) + item + ",\n";
    return out + indent(depth) + close;
  }

  bool pretty_;
};

}  // namespace

std::string redact_url_credentials(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  std::string out = url;
  const std::size_t query = url.find('?', authority);
  if (query != std::string::npos) {
    const std::size_t fragment = std::min(url.find('#', query), url.size());
    out = url.substr(0, query + 1) + std::string(kRedacted) + url.substr(fragment);
  }
  const std::size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (scheme != std::string::npos && at != std::string::npos && at >= authority && at < authority_end) {
    out = out.substr(0, authority) + std::string(kRedacted) + out.substr(at);
  }
  return out;
}

std::string debug_text(const AppSettings& settings, bool pretty) { return Printer(pretty).print(settings, 0); }

}  // namespace quorvel::settings
